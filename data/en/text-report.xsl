<?xml version="1.0" encoding="UTF-8"?>
<!--
  A folder comparison's report lists each item that differs once, worded
  as "diff -rq" words it, then its statistics (see "Folder comparisons"
  below). A text comparison report as plain text: the sources, the statistics of
  each pair (the pixels of each pair of images, the byte blocks and bytes of
  each pair of binary files), then the rows of the
  compared texts. A row that every side
  holds unchanged with the same text is written once (unless the report's
  options ask for every side), with its line number on each side when they
  differ; any other row gets one line per side, marked by the side ("a"
  ancestor, "<" left, ">" right) and by what happened to it ("+" inserted,
  "-" deleted, "!" changed, "~" ignored). Rows left out are counted where
  they were left out; the rows of a conflict stand between two marker
  lines.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:str="http://exslt.org/strings" exclude-result-prefixes="str">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:strip-space elements="*"/>

  <xsl:variable name="nl" select="'&#10;'"/>
  <xsl:variable name="single-column"
                select="not(/comparison-export/options/reports/@identical_parts_as_single_column = 'no')"/>

  <xsl:template match="/">
    <xsl:apply-templates select="comparison-export"/>
  </xsl:template>

  <xsl:template match="comparison-export">
    <xsl:choose>
      <xsl:when test="@title != ''"><xsl:value-of select="@title"/></xsl:when>
      <xsl:otherwise>Comparison report</xsl:otherwise>
    </xsl:choose>
    <xsl:value-of select="concat(' (', @date, ')', $nl)"/>
    <xsl:apply-templates select="metadata/ancestor" mode="source"/>
    <xsl:apply-templates select="metadata/left" mode="source"/>
    <xsl:apply-templates select="metadata/right" mode="source"/>
    <xsl:if test="@object-type != 'folder'"><xsl:apply-templates select="statistics/all/pair"/></xsl:if>
    <xsl:choose>
      <xsl:when test="@object-type = 'folder'">
        <xsl:if test="details">
          <xsl:value-of select="$nl"/>
          <xsl:apply-templates select="details//item" mode="folder"/>
        </xsl:if>
        <xsl:if test="statistics">
          <xsl:value-of select="$nl"/>
          <xsl:apply-templates select="statistics/all" mode="folder"/>
        </xsl:if>
      </xsl:when>
      <xsl:otherwise>
        <xsl:if test="details">
          <xsl:value-of select="$nl"/>
          <xsl:apply-templates select="details/line"/>
        </xsl:if>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Folder comparisons: every item that differs once, in the words of
       "diff -rq" (an item on one side only for the topmost such item; a
       pair of files whose comparison failed "could not be compared"),
       paths made of the side's root and the names of the item's folders;
       then the statistics. A side is present when it has a file name. -->
  <xsl:template name="side-path">
    <xsl:param name="item"/>
    <xsl:param name="side"/>
    <xsl:param name="parent-only" select="false()"/>
    <xsl:variable name="path">
      <xsl:value-of select="/comparison-export/metadata/*[local-name() = $side]/url/@url"/>
      <xsl:for-each select="$item/ancestor-or-self::item[not($parent-only) or count(. | $item) != 1]">
        <xsl:value-of select="concat('/', (left|right|ancestor)[@filename][1]/@filename)"/>
      </xsl:for-each>
    </xsl:variable>
    <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string($path)"/></xsl:call-template>
  </xsl:template>

  <!-- A name or path as a line holds it: as it is (diff -rq prints names
       so) unless it holds a line break, which would split the line; then
       in C quotes, as diff quotes a path in its "diff -r" lines: a
       backslash, a quote, a tab and the line ends escaped by letter, and
       the bytes of each character beyond ASCII in octal. -->
  <xsl:template name="line-safe">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '&#10;') or contains($text, '&#13;')">
        <xsl:text>"</xsl:text>
        <xsl:call-template name="c-quoted"><xsl:with-param name="text" select="$text"/></xsl:call-template>
        <xsl:text>"</xsl:text>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The characters written as they are inside C quotes. -->
  <xsl:variable name="c-plain">
    <xsl:text> !#$%&amp;'()*+,-./0123456789:;&lt;=&gt;?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`</xsl:text>
    <xsl:text>abcdefghijklmnopqrstuvwxyz{|}~&#127;</xsl:text>
  </xsl:variable>

  <!-- A text without its quotes: a run of plain characters as it is, any
       other text by halves down to one character, so that a long path
       nests no deeper than the logarithm of its length. -->
  <xsl:template name="c-quoted">
    <xsl:param name="text"/>
    <xsl:variable name="length" select="string-length($text)"/>
    <xsl:choose>
      <xsl:when test="translate($text, $c-plain, '') = ''"><xsl:value-of select="$text"/></xsl:when>
      <xsl:when test="$length &gt; 1">
        <xsl:variable name="half" select="floor($length div 2)"/>
        <xsl:call-template name="c-quoted"><xsl:with-param name="text" select="substring($text, 1, $half)"/></xsl:call-template>
        <xsl:call-template name="c-quoted"><xsl:with-param name="text" select="substring($text, $half + 1)"/></xsl:call-template>
      </xsl:when>
      <xsl:when test="$text = '\'">\\</xsl:when>
      <xsl:when test="$text = '&quot;'">\"</xsl:when>
      <xsl:when test="$text = '&#9;'">\t</xsl:when>
      <xsl:when test="$text = '&#10;'">\n</xsl:when>
      <xsl:when test="$text = '&#13;'">\r</xsl:when>
      <xsl:when test="function-available('str:encode-uri')">
        <xsl:call-template name="octal-bytes"><xsl:with-param name="hex" select="str:encode-uri($text, true())"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The bytes of "%C3%A9" as "\303\251". -->
  <xsl:template name="octal-bytes">
    <xsl:param name="hex"/>
    <xsl:if test="string-length($hex) &gt;= 3">
      <xsl:variable name="digits" select="'0123456789ABCDEF'"/>
      <xsl:variable name="byte" select="16 * string-length(substring-before($digits, substring($hex, 2, 1)))
                                        + string-length(substring-before($digits, substring($hex, 3, 1)))"/>
      <xsl:value-of select="concat('\', floor($byte div 64), floor($byte div 8) mod 8, $byte mod 8)"/>
      <xsl:call-template name="octal-bytes"><xsl:with-param name="hex" select="substring($hex, 4)"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- A side's kind as diff names it: a fifo, a socket or a device carries
       its word in "file-type". -->
  <xsl:template name="side-kind">
    <xsl:param name="side"/>
    <xsl:choose>
      <xsl:when test="$side/@is-folder = 'yes'">directory</xsl:when>
      <xsl:when test="$side/@file-type"><xsl:value-of select="$side/@file-type"/></xsl:when>
      <xsl:otherwise>regular file</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="item" mode="folder">
    <xsl:variable name="left" select="left[@filename]"/>
    <xsl:variable name="right" select="right[@filename]"/>
    <xsl:variable name="parent" select="parent::item"/>
    <xsl:choose>
      <xsl:when test="count($left | $right) = 1">
        <xsl:if test="not($parent) or ($parent/left/@is-folder = 'yes' and $parent/right/@is-folder = 'yes')">
          <xsl:variable name="side">
            <xsl:choose><xsl:when test="$left">left</xsl:when><xsl:otherwise>right</xsl:otherwise></xsl:choose>
          </xsl:variable>
          <xsl:text>Only in </xsl:text>
          <xsl:call-template name="side-path">
            <xsl:with-param name="item" select="."/>
            <xsl:with-param name="side" select="string($side)"/>
            <xsl:with-param name="parent-only" select="true()"/>
          </xsl:call-template>
          <xsl:text>: </xsl:text>
          <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string(($left|$right)/@filename)"/></xsl:call-template>
          <xsl:value-of select="$nl"/>
        </xsl:if>
      </xsl:when>
      <xsl:when test="count($left | $right) = 2 and ($left/@is-folder != $right/@is-folder
                      or string($left/@file-type) != string($right/@file-type)
                      or (($left/@file-type or $right/@file-type)
                          and (left/@status = 'difference' or right/@status = 'difference')))">
        <xsl:text>File </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'left'"/>
        </xsl:call-template>
        <xsl:text> is a </xsl:text>
        <xsl:call-template name="side-kind"><xsl:with-param name="side" select="$left"/></xsl:call-template>
        <xsl:text> while file </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'right'"/>
        </xsl:call-template>
        <xsl:text> is a </xsl:text>
        <xsl:call-template name="side-kind"><xsl:with-param name="side" select="$right"/></xsl:call-template>
        <xsl:value-of select="$nl"/>
      </xsl:when>
      <xsl:when test="count($left | $right) = 2 and $left/@is-folder = 'no' and contains($left/@diff-count, 'error')">
        <xsl:text>Files </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'left'"/>
        </xsl:call-template>
        <xsl:text> and </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'right'"/>
        </xsl:call-template>
        <xsl:value-of select="concat(' could not be compared', $nl)"/>
      </xsl:when>
      <xsl:when test="count($left | $right) = 2 and $left/@is-folder = 'no'
                      and (left/@status = 'difference' or right/@status = 'difference')">
        <xsl:text>Files </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'left'"/>
        </xsl:call-template>
        <xsl:text> and </xsl:text>
        <xsl:call-template name="side-path">
          <xsl:with-param name="item" select="."/><xsl:with-param name="side" select="'right'"/>
        </xsl:call-template>
        <xsl:value-of select="concat(' differ', $nl)"/>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="all" mode="folder">
    <xsl:for-each select="pair">
      <xsl:variable name="files" select="granularity[@type='files']"/>
      <xsl:text>Items </xsl:text>
      <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
      <xsl:text> / </xsl:text>
      <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
      <xsl:value-of select="concat(': ', sum($files/@changed), ' changed, ', sum($files/@inserted), ' inserted, ',
                                   sum($files/@deleted), ' deleted, ', sum($files/@unchanged), ' unchanged', $nl)"/>
    </xsl:for-each>
    <xsl:variable name="items" select="granularity[@type='files']"/>
    <xsl:value-of select="concat('All items: ', sum($items/@changed), ' changed, ', sum($items/@inserted), ' inserted, ',
                                 sum($items/@deleted), ' deleted, ', sum($items/@unchanged), ' identical, ',
                                 sum($items/@conflicting), ' in conflict, ', sum($items/@inerror), ' in error, ',
                                 sum($items/@unknown), ' not compared', $nl)"/>
    <xsl:value-of select="concat('Folders: ', sum(granularity[@type='folders']/@count), $nl)"/>
  </xsl:template>

  <xsl:template name="role-name">
    <xsl:param name="role"/>
    <xsl:choose>
      <xsl:when test="$role = 'ancestor' or $role = '0'">Ancestor</xsl:when>
      <xsl:when test="$role = 'left' or $role = '1'">Left</xsl:when>
      <xsl:otherwise>Right</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="*" mode="source">
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="local-name()"/></xsl:call-template>
    <xsl:text>: </xsl:text>
    <xsl:choose>
      <xsl:when test="/comparison-export/@object-type = 'folder'">
        <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string(url/@url)"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="url/@url"/></xsl:otherwise>
    </xsl:choose>
    <xsl:value-of select="$nl"/>
  </xsl:template>

  <!-- Images: the pixels of each pair, and its PSNR and MSE when computed. -->
  <xsl:template match="pair[/comparison-export/@object-type = 'image-file']">
    <xsl:variable name="pixels" select="granularity[@type='pixels']"/>
    <xsl:variable name="details" select="/comparison-export/details/pair[@roles = current()/@roles]"/>
    <xsl:text>Pixels </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
    <xsl:text> / </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
    <xsl:value-of select="concat(': ', $pixels/@changed, ' changed, ', $pixels/@similar, ' similar, ',
                                 $pixels/@unchanged, ' unchanged')"/>
    <xsl:if test="$details/@psnr">
      <xsl:value-of select="concat(', PSNR ', $details/@psnr, ', MSE ', $details/@mse)"/>
    </xsl:if>
    <xsl:value-of select="$nl"/>
  </xsl:template>

  <!-- Equality tests: each pair identical or different, with the changed
       bytes when they were counted. -->
  <xsl:template match="pair[/comparison-export/@object-type = 'eqtest-file']">
    <xsl:variable name="bytes" select="granularity[@type='bytes']"/>
    <xsl:text>Files </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
    <xsl:text> / </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
    <xsl:choose>
      <xsl:when test="granularity[@type = 'files']/@unchanged = '1'">: identical</xsl:when>
      <xsl:otherwise>: different</xsl:otherwise>
    </xsl:choose>
    <xsl:if test="$bytes/@changed">
      <xsl:value-of select="concat(', ', $bytes/@changed, ' bytes changed')"/>
    </xsl:if>
    <xsl:value-of select="$nl"/>
  </xsl:template>

  <!-- Binary comparisons: each pair identical or different, then its byte
       blocks and its bytes by what happened to them. -->
  <xsl:template match="pair[/comparison-export/@object-type = 'binary-file']">
    <xsl:variable name="blocks" select="granularity[@type='byteblocks']"/>
    <xsl:variable name="bytes" select="granularity[@type='bytes']"/>
    <xsl:text>Files </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
    <xsl:text> / </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
    <xsl:choose>
      <xsl:when test="granularity[@type = 'files']/@unchanged = '1'">: identical</xsl:when>
      <xsl:when test="granularity[@type = 'files']/@changed = '1'">: different</xsl:when>
      <xsl:otherwise>: not compared</xsl:otherwise>
    </xsl:choose>
    <xsl:value-of select="$nl"/>
    <xsl:value-of select="concat('  Blocks: ', $blocks/@changed, ' changed, ', $blocks/@inserted, ' inserted, ',
                                 $blocks/@deleted, ' deleted, ', $blocks/@unchanged, ' unchanged', $nl)"/>
    <xsl:value-of select="concat('  Bytes: ', $bytes/@changed, ' changed, ', $bytes/@inserted, ' inserted, ',
                                 $bytes/@deleted, ' deleted, ', $bytes/@unchanged, ' unchanged', $nl)"/>
  </xsl:template>

  <xsl:template match="pair">
    <xsl:variable name="lines" select="granularity[@type='lines']"/>
    <xsl:text>Lines </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
    <xsl:text> / </xsl:text>
    <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
    <xsl:value-of select="concat(': ', $lines/@changed, ' changed, ', $lines/@inserted,
                                 ' inserted, ', $lines/@deleted, ' deleted, ', $lines/@unchanged, ' unchanged',
                                 $nl)"/>
  </xsl:template>

  <xsl:template match="line">
    <xsl:if test="@conflict-start = 'yes'"><xsl:value-of select="concat('==== conflict', $nl)"/></xsl:if>
    <xsl:apply-templates select="." mode="row"/>
    <xsl:if test="@conflict-last = 'yes'"><xsl:value-of select="concat('==== end of conflict', $nl)"/></xsl:if>
  </xsl:template>

  <xsl:template match="line[@skipped]" mode="row">
    <xsl:value-of select="concat('... ', @skipped, ' lines not shown ...', $nl)"/>
  </xsl:template>

  <xsl:template match="line" mode="row">
    <xsl:variable name="sides" select="source[not(@empty = 'yes')]"/>
    <xsl:choose>
      <xsl:when test="$sides and count($sides) = count(source) and not($sides[@class != 'UU'])
                      and (count(source) = 1 or $single-column)
                      and not(source[string(.) != string(current()/source[1])])
                      and not(source[count(span/*) != count(current()/source[1]/span/*)])">
        <xsl:text>  </xsl:text>
        <xsl:if test="source/@line_number != source[1]/@line_number">
          <xsl:for-each select="source[position() &lt; last()]">
            <xsl:value-of select="concat(@line_number + 1, '/')"/>
          </xsl:for-each>
        </xsl:if>
        <xsl:apply-templates select="source[last()]" mode="text"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:for-each select="$sides">
          <xsl:choose>
            <xsl:when test="@role = 0">a</xsl:when>
            <xsl:when test="@role = 1">&lt;</xsl:when>
            <xsl:otherwise>&gt;</xsl:otherwise>
          </xsl:choose>
          <xsl:choose>
            <xsl:when test="contains(@class, 'C')">!</xsl:when>
            <xsl:when test="contains(@class, 'A')">+</xsl:when>
            <xsl:when test="contains(@class, 'R')">-</xsl:when>
            <xsl:when test="contains(@class, 'I')">~</xsl:when>
            <xsl:otherwise><xsl:text> </xsl:text></xsl:otherwise>
          </xsl:choose>
          <xsl:apply-templates select="." mode="text"/>
        </xsl:for-each>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- One side's line: its number from 1, then its text. -->
  <xsl:template match="source" mode="text">
    <xsl:value-of select="concat(@line_number + 1, ': ')"/>
    <xsl:apply-templates select="span/node()" mode="text"/>
    <xsl:value-of select="$nl"/>
  </xsl:template>

  <xsl:template match="text()" mode="text"><xsl:value-of select="."/></xsl:template>
  <xsl:template match="s" mode="text"><xsl:text> </xsl:text></xsl:template>
  <xsl:template match="t" mode="text"><xsl:text>&#9;</xsl:text></xsl:template>
  <xsl:template match="cc" mode="text"><xsl:value-of select="concat('&lt;', @name, '&gt;')"/></xsl:template>
  <xsl:template match="brk | cr | lf" mode="text"/>
</xsl:stylesheet>
