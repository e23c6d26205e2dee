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
      <!-- A folder report's title holding a line break is quoted as its
           paths are, so that it cannot make up a line. -->
      <xsl:when test="@title != '' and @object-type = 'folder'">
        <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string(@title)"/></xsl:call-template>
      </xsl:when>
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

  <!-- What a C-quoted text holds for each percent code of a byte: the
       escapes by letter, a byte beyond ASCII in octal, any other as its
       character; each entry starts a line. -->
  <xsl:variable name="c-codes">
    <xsl:text>&#10;</xsl:text>
    <xsl:text>09\t&#10;0A\n&#10;0D\r&#10;20 &#10;21!&#10;22\"&#10;23#&#10;24$&#10;25%&#10;26&amp;&#10;27'&#10;</xsl:text>
    <xsl:text>28(&#10;29)&#10;2A*&#10;2B+&#10;2C,&#10;2D-&#10;2E.&#10;2F/&#10;300&#10;311&#10;322&#10;333&#10;</xsl:text>
    <xsl:text>344&#10;355&#10;366&#10;377&#10;388&#10;399&#10;3A:&#10;3B;&#10;3C&lt;&#10;3D=&#10;3E&gt;&#10;</xsl:text>
    <xsl:text>3F?&#10;40@&#10;41A&#10;42B&#10;43C&#10;44D&#10;45E&#10;46F&#10;47G&#10;48H&#10;49I&#10;4AJ&#10;</xsl:text>
    <xsl:text>4BK&#10;4CL&#10;4DM&#10;4EN&#10;4FO&#10;50P&#10;51Q&#10;52R&#10;53S&#10;54T&#10;55U&#10;56V&#10;</xsl:text>
    <xsl:text>57W&#10;58X&#10;59Y&#10;5AZ&#10;5B[&#10;5C\\&#10;5D]&#10;5E^&#10;5F_&#10;60`&#10;61a&#10;62b&#10;</xsl:text>
    <xsl:text>63c&#10;64d&#10;65e&#10;66f&#10;67g&#10;68h&#10;69i&#10;6Aj&#10;6Bk&#10;6Cl&#10;6Dm&#10;6En&#10;</xsl:text>
    <xsl:text>6Fo&#10;70p&#10;71q&#10;72r&#10;73s&#10;74t&#10;75u&#10;76v&#10;77w&#10;78x&#10;79y&#10;7Az&#10;</xsl:text>
    <xsl:text>7B{&#10;7C|&#10;7D}&#10;7E~&#10;7F&#127;&#10;80\200&#10;81\201&#10;82\202&#10;83\203&#10;84\204&#10;</xsl:text>
    <xsl:text>85\205&#10;86\206&#10;87\207&#10;88\210&#10;89\211&#10;8A\212&#10;8B\213&#10;8C\214&#10;8D\215&#10;</xsl:text>
    <xsl:text>8E\216&#10;8F\217&#10;90\220&#10;91\221&#10;92\222&#10;93\223&#10;94\224&#10;95\225&#10;96\226&#10;</xsl:text>
    <xsl:text>97\227&#10;98\230&#10;99\231&#10;9A\232&#10;9B\233&#10;9C\234&#10;9D\235&#10;9E\236&#10;9F\237&#10;</xsl:text>
    <xsl:text>A0\240&#10;A1\241&#10;A2\242&#10;A3\243&#10;A4\244&#10;A5\245&#10;A6\246&#10;A7\247&#10;A8\250&#10;</xsl:text>
    <xsl:text>A9\251&#10;AA\252&#10;AB\253&#10;AC\254&#10;AD\255&#10;AE\256&#10;AF\257&#10;B0\260&#10;B1\261&#10;</xsl:text>
    <xsl:text>B2\262&#10;B3\263&#10;B4\264&#10;B5\265&#10;B6\266&#10;B7\267&#10;B8\270&#10;B9\271&#10;BA\272&#10;</xsl:text>
    <xsl:text>BB\273&#10;BC\274&#10;BD\275&#10;BE\276&#10;BF\277&#10;C0\300&#10;C1\301&#10;C2\302&#10;C3\303&#10;</xsl:text>
    <xsl:text>C4\304&#10;C5\305&#10;C6\306&#10;C7\307&#10;C8\310&#10;C9\311&#10;CA\312&#10;CB\313&#10;CC\314&#10;</xsl:text>
    <xsl:text>CD\315&#10;CE\316&#10;CF\317&#10;D0\320&#10;D1\321&#10;D2\322&#10;D3\323&#10;D4\324&#10;D5\325&#10;</xsl:text>
    <xsl:text>D6\326&#10;D7\327&#10;D8\330&#10;D9\331&#10;DA\332&#10;DB\333&#10;DC\334&#10;DD\335&#10;DE\336&#10;</xsl:text>
    <xsl:text>DF\337&#10;E0\340&#10;E1\341&#10;E2\342&#10;E3\343&#10;E4\344&#10;E5\345&#10;E6\346&#10;E7\347&#10;</xsl:text>
    <xsl:text>E8\350&#10;E9\351&#10;EA\352&#10;EB\353&#10;EC\354&#10;ED\355&#10;EE\356&#10;EF\357&#10;F0\360&#10;</xsl:text>
    <xsl:text>F1\361&#10;F2\362&#10;F3\363&#10;F4\364&#10;F5\365&#10;F6\366&#10;F7\367&#10;F8\370&#10;F9\371&#10;</xsl:text>
    <xsl:text>FA\372&#10;FB\373&#10;FC\374&#10;FD\375&#10;FE\376&#10;FF\377&#10;</xsl:text>
  </xsl:variable>

  <!-- A text without its quotes, in a few passes over it and no recursion
       (a path may be thousands of characters long): the text
       percent-encoded as UTF-8, each code looked up in the table above. -->
  <xsl:template name="c-quoted">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="function-available('str:encode-uri') and function-available('str:tokenize')">
        <xsl:variable name="codes" select="str:encode-uri($text, false())"/>
        <xsl:variable name="table" select="string($c-codes)"/>
        <xsl:for-each select="str:tokenize($codes, '%')">
          <xsl:choose>
            <!-- What comes before the first code. -->
            <xsl:when test="position() = 1 and not(starts-with($codes, '%'))"><xsl:value-of select="."/></xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="substring-before(substring-after($table, concat('&#10;', substring(., 1, 2))), '&#10;')"/>
              <xsl:value-of select="substring(., 3)"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:for-each>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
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
    <!-- Below a folder that could not be listed on the left or the right
         (its "in-error" holds the listing error's code, 1115) nothing is
         known of that side: no line (an ancestor not listed takes nothing
         from what the left and the right tell). The folder itself, when it is a folder on both sides
         (the one case whose content is read), gets one for each such side;
         a one-sided folder, or one against a file, keeps its own line only,
         as nothing of its content is told. -->
    <xsl:if test="not($parent/left[in-error/@code = 1115] or $parent/right[in-error/@code = 1115])">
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
    <xsl:for-each select="($left | $right)[in-error/@code = 1115][../left/@is-folder = 'yes' and ../right/@is-folder = 'yes']">
      <xsl:text>Folder </xsl:text>
      <xsl:call-template name="side-path">
        <xsl:with-param name="item" select=".."/><xsl:with-param name="side" select="local-name()"/>
      </xsl:call-template>
      <xsl:value-of select="concat(' could not be listed', $nl)"/>
    </xsl:for-each>
    </xsl:if>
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
