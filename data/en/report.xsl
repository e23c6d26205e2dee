<?xml version="1.0" encoding="UTF-8"?>
<!--
  A comparison report as HTML: text comparisons ("text-file") with their
  sources, statistics and rows side by side, the changed parts and the
  syntax styles marked; equality tests ("eqtest-file") with their sources
  and verdicts; image comparisons ("image-file") with their sources as
  miniatures or previews, and per pair its verdict, pixel counts and
  difference image; binary comparisons ("binary-file") with their sources
  and per pair its verdict, byte blocks and bytes; folder comparisons
  ("folder") with one row per item and links to the items' sub-reports. Class codes of the rows: "A" inserted, "R" deleted, "C"
  changed, "U" unchanged, "I" ignored, two letters per line or run.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:str="http://exslt.org/strings" exclude-result-prefixes="str">
  <xsl:output method="html" encoding="UTF-8" indent="no"
              doctype-public="-//W3C//DTD HTML 4.01//EN" doctype-system="http://www.w3.org/TR/html4/strict.dtd"/>
  <xsl:strip-space elements="*"/>

  <!-- Rows that every side holds unchanged with the same text take one text
       column, unless the report's options say otherwise. -->
  <xsl:variable name="single-column"
                select="not(/comparison-export/options/reports/@identical_parts_as_single_column = 'no')"/>
  <!-- The sides of the rows, in their order: those of the first detailed row. -->
  <xsl:variable name="row-sides" select="/comparison-export/details/line[source][1]/source"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:call-template name="title"/></title>
        <style type="text/css">
          body { font-family: sans-serif; font-size: 10pt; }
          table.rows { border-collapse: collapse; font-family: monospace; width: 100%; }
          table.rows td { vertical-align: top; padding: 0 4px; white-space: pre-wrap; }
          table.rows td.number { color: #808080; text-align: right; width: 3em; white-space: nowrap; }
          table.rows th { text-align: left; border-bottom: 1px solid #808080; }
          table.stats td, table.stats th { padding: 0 8px; text-align: right; }
          tr.skipped td { color: #808080; font-style: italic; text-align: center; }
          tr.conflict td.text { border-left: 3px solid #C00000; }
          td.AU, td.AA, span.AU, span.AA { background: #D0F0D0; }
          td.RU, td.RR, span.RU, span.RR { background: #F0D0D0; }
          td.CU, td.CC, td.AC, td.CR, td.AR { background: #F0F0C0; }
          span.CU, span.CC, span.AC, span.CR, span.AR { background: #E0D070; }
          td.IU, td.II, td.CI, td.AI, td.IR { color: #808080; }
          td.empty { background: #E8E8E8; }
          span.ws { color: #B0B0B0; }
          table.folders td { white-space: nowrap; }
          td.difference { background: #C6FFC6; }
          td.missing { background: #FFCAFF; }
          td.added { background: #B6D5E8; }
          td.conflict, td.resolved_conflict { background: #FFB0B0; }
          td.ignored, tr.hidden td { color: #808080; }
          <xsl:for-each select="comparison-export/options/styles/style">
            <xsl:value-of select="concat('span.s', @index, ' {')"/>
            <xsl:if test="font/@color"><xsl:value-of select="concat(' color: ', font/@color, ';')"/></xsl:if>
            <xsl:if test="font/@bold = 'yes'"> font-weight: bold;</xsl:if>
            <xsl:if test="font/@italic = 'yes'"> font-style: italic;</xsl:if>
            <xsl:text> }&#10;</xsl:text>
          </xsl:for-each>
        </style>
      </head>
      <body>
        <h1><xsl:call-template name="title"/></h1>
        <xsl:apply-templates select="comparison-export"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="title">
    <xsl:choose>
      <xsl:when test="comparison-export/@title != ''"><xsl:value-of select="comparison-export/@title"/></xsl:when>
      <xsl:otherwise>Comparison report</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="role-name">
    <xsl:param name="role"/>
    <xsl:choose>
      <xsl:when test="$role = 'ancestor' or $role = '0'">Ancestor</xsl:when>
      <xsl:when test="$role = 'left' or $role = '1'">Left</xsl:when>
      <xsl:otherwise>Right</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The role key of a side number: 0 ancestor, 1 left, 2 right. -->
  <xsl:template name="role-key">
    <xsl:param name="role"/>
    <xsl:choose>
      <xsl:when test="$role = '0'">ancestor</xsl:when>
      <xsl:when test="$role = '1'">left</xsl:when>
      <xsl:otherwise>right</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="comparison-export">
    <p><xsl:value-of select="@date"/></p>
    <xsl:call-template name="sources"/>
    <xsl:apply-templates select="statistics"/>
    <xsl:apply-templates select="details"/>
  </xsl:template>

  <!-- A folder comparison: its sources, then one table row per reported
       item, indented by its level, each side's icon, name, size, date and
       change count in the side's status colour (and the result and the
       remaining actions of a merge), a link to the item's sub-report; then
       the counters. Names are text, never markup. -->
  <xsl:template match="comparison-export[@object-type = 'folder']">
    <p><xsl:value-of select="@date"/></p>
    <xsl:call-template name="sources"/>
    <xsl:if test="details">
      <xsl:variable name="three-way" select="boolean(metadata/ancestor)"/>
      <h2>Details</h2>
      <table class="rows folders">
        <tr>
          <th>Left</th><th>size</th><th>date</th><th>changes</th>
          <xsl:if test="$three-way"><th>Ancestor</th><th>size</th><th>date</th><th>changes</th></xsl:if>
          <th>Right</th><th>size</th><th>date</th><th>changes</th>
          <xsl:if test="details//item/@result"><th>Result</th></xsl:if>
          <xsl:if test="details//item/@actions"><th>Actions</th></xsl:if>
          <th></th>
        </tr>
        <xsl:for-each select="details//item">
          <tr>
            <xsl:if test="@visible = 'no'"><xsl:attribute name="class">hidden</xsl:attribute></xsl:if>
            <xsl:apply-templates select="left" mode="folder-side"/>
            <xsl:if test="$three-way"><xsl:apply-templates select="ancestor" mode="folder-side"/></xsl:if>
            <xsl:apply-templates select="right" mode="folder-side"/>
            <xsl:if test="/comparison-export/details//item/@result"><td><xsl:value-of select="@result"/></td></xsl:if>
            <xsl:if test="/comparison-export/details//item/@actions"><td><xsl:value-of select="@actions"/></td></xsl:if>
            <td>
              <xsl:choose>
                <xsl:when test="@sub-report">
                  <a href="{@sub-report}">details</a>
                </xsl:when>
                <xsl:when test="@sub-report-id">
                  <a href="#{@sub-report-id}">details</a>
                </xsl:when>
              </xsl:choose>
            </td>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:if>
    <xsl:apply-templates select="statistics"/>
  </xsl:template>

  <!-- A folder's name or location as the text report prints it: as it
       is unless it holds a line break, which a page would show as a
       space; then in C quotes, as diff quotes a path: a backslash, a
       quote, a tab and the line ends escaped by letter, and the bytes of
       each character beyond ASCII in octal (the text report's rule). -->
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

  <xsl:template match="*" mode="folder-side">
    <td class="{@status}">
      <xsl:if test="@filename">
        <span style="padding-left: {count(ancestor::item) - 1}em"/>
        <xsl:if test="@icon"><img src="{@icon}" alt=""/><xsl:text> </xsl:text></xsl:if>
        <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string(@filename)"/></xsl:call-template>
        <xsl:if test="@most-recent = 'yes' and /comparison-export/icons/@most-recent">
          <xsl:text> </xsl:text><img src="{/comparison-export/icons/@most-recent}" alt="newest"/>
        </xsl:if>
        <xsl:if test="@least-recent = 'yes' and /comparison-export/icons/@least-recent">
          <xsl:text> </xsl:text><img src="{/comparison-export/icons/@least-recent}" alt="oldest"/>
        </xsl:if>
      </xsl:if>
    </td>
    <td class="number"><xsl:if test="@is-folder = 'no'"><xsl:value-of select="@size"/></xsl:if></td>
    <td><xsl:value-of select="@modification-date"/></td>
    <td class="number"><xsl:value-of select="@diff-count"/></td>
  </xsl:template>

  <!-- An equality test: its sources, then the verdict of every pair it
       compared (identical when the pair's files are unchanged), then the
       counters. -->
  <xsl:template match="comparison-export[@object-type = 'eqtest-file']">
    <p><xsl:value-of select="@date"/></p>
    <xsl:call-template name="sources"/>
    <xsl:variable name="pairs" select="statistics/all/pair"/>
    <h2>Verdict</h2>
    <p class="verdict">
      <xsl:choose>
        <xsl:when test="not($pairs)">Not compared</xsl:when>
        <xsl:when test="$pairs[not(granularity[@type = 'files']/@unchanged = '1')]">The files differ</xsl:when>
        <xsl:otherwise>The files are identical</xsl:otherwise>
      </xsl:choose>
    </p>
    <table class="verdicts">
      <xsl:for-each select="$pairs">
        <tr>
          <th>
            <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
            <xsl:text> / </xsl:text>
            <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
          </th>
          <td>
            <xsl:choose>
              <xsl:when test="granularity[@type = 'files']/@unchanged = '1'">identical</xsl:when>
              <xsl:otherwise>different</xsl:otherwise>
            </xsl:choose>
          </td>
        </tr>
      </xsl:for-each>
    </table>
    <xsl:apply-templates select="statistics"/>
  </xsl:template>

  <!-- A binary comparison: its sources, then per pair whether its files are
       identical and its byte blocks and bytes by what happened to them;
       then the counters. -->
  <xsl:template match="comparison-export[@object-type = 'binary-file']">
    <p><xsl:value-of select="@date"/></p>
    <xsl:call-template name="sources"/>
    <xsl:for-each select="statistics/all/pair">
      <xsl:variable name="blocks" select="granularity[@type = 'byteblocks']"/>
      <xsl:variable name="bytes" select="granularity[@type = 'bytes']"/>
      <h3>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
        <xsl:text> / </xsl:text>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
        <xsl:choose>
          <xsl:when test="granularity[@type = 'files']/@unchanged = '1'">: identical</xsl:when>
          <xsl:when test="granularity[@type = 'files']/@changed = '1'">: different</xsl:when>
          <xsl:otherwise>: not compared</xsl:otherwise>
        </xsl:choose>
      </h3>
      <table class="stats">
        <tr><th></th><th>blocks</th><th>bytes</th></tr>
        <tr><th>changed</th><td><xsl:value-of select="$blocks/@changed"/></td><td><xsl:value-of select="$bytes/@changed"/></td></tr>
        <tr><th>inserted</th><td><xsl:value-of select="$blocks/@inserted"/></td><td><xsl:value-of select="$bytes/@inserted"/></td></tr>
        <tr><th>deleted</th><td><xsl:value-of select="$blocks/@deleted"/></td><td><xsl:value-of select="$bytes/@deleted"/></td></tr>
        <tr><th>unchanged</th><td><xsl:value-of select="$blocks/@unchanged"/></td><td><xsl:value-of select="$bytes/@unchanged"/></td></tr>
      </table>
    </xsl:for-each>
    <xsl:apply-templates select="statistics"/>
  </xsl:template>

  <!-- An image comparison: each source with its size and picture, then per
       pair whether its images are identical, the pixels changed, similar
       and unchanged, whether the dimensions differ, PSNR and MSE, and the
       difference image; then the counters. -->
  <xsl:template match="comparison-export[@object-type = 'image-file']">
    <p><xsl:value-of select="@date"/></p>
    <xsl:call-template name="sources"/>
    <xsl:if test="details">
      <h2>Images</h2>
      <table class="images">
        <xsl:for-each select="details/source">
          <xsl:variable name="key">
            <xsl:call-template name="role-key"><xsl:with-param name="role" select="@role"/></xsl:call-template>
          </xsl:variable>
          <tr>
            <th><xsl:call-template name="role-name"><xsl:with-param name="role" select="@role"/></xsl:call-template></th>
            <td>
              <xsl:choose>
                <xsl:when test="size"><xsl:value-of select="concat(size/@x, ' x ', size/@y)"/></xsl:when>
                <xsl:otherwise><xsl:value-of select="concat('not read: error ', state/@code)"/></xsl:otherwise>
              </xsl:choose>
            </td>
            <xsl:for-each select="miniature-size | preview-size">
              <td><img src="{../@src}" width="{@x}" height="{@y}" alt="{$key}"/></td>
            </xsl:for-each>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:if>
    <xsl:for-each select="statistics/all/pair">
      <xsl:variable name="pixels" select="granularity[@type = 'pixels']"/>
      <xsl:variable name="detail" select="/comparison-export/details/pair[@roles = current()/@roles]"/>
      <h3>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
        <xsl:text> / </xsl:text>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
        <xsl:choose>
          <xsl:when test="granularity[@type = 'files-image']/@unchanged = '1'">: identical</xsl:when>
          <xsl:otherwise>: different</xsl:otherwise>
        </xsl:choose>
      </h3>
      <table class="stats">
        <tr><th>pixels changed</th><td><xsl:value-of select="$pixels/@changed"/></td></tr>
        <tr><th>pixels similar</th><td><xsl:value-of select="$pixels/@similar"/></td></tr>
        <tr><th>pixels unchanged</th><td><xsl:value-of select="$pixels/@unchanged"/></td></tr>
        <xsl:if test="granularity[@type = 'image-dimensions']/@changed = '1'">
          <tr><th>dimensions</th><td>differ</td></tr>
        </xsl:if>
        <xsl:if test="$detail/@psnr">
          <tr><th>PSNR</th><td><xsl:value-of select="$detail/@psnr"/></td></tr>
          <tr><th>MSE</th><td><xsl:value-of select="$detail/@mse"/></td></tr>
        </xsl:if>
      </table>
      <xsl:if test="$detail/@preview">
        <p><img src="{$detail/@preview}" alt="difference"/></p>
      </xsl:if>
    </xsl:for-each>
  </xsl:template>

  <!-- The sources, one row each: role, URL and what was read of it. -->
  <xsl:template name="sources">
    <table class="sources">
      <xsl:apply-templates select="metadata/ancestor" mode="source"/>
      <xsl:apply-templates select="metadata/left" mode="source"/>
      <xsl:apply-templates select="metadata/right" mode="source"/>
    </table>
  </xsl:template>

  <!-- One source: its role, its location, and how it was read. -->
  <xsl:template match="*" mode="source">
    <xsl:variable name="name" select="local-name()"/>
    <tr>
      <th><xsl:call-template name="role-name"><xsl:with-param name="role" select="$name"/></xsl:call-template></th>
      <td>
        <xsl:choose>
          <xsl:when test="/comparison-export/@object-type = 'folder'">
            <xsl:call-template name="line-safe"><xsl:with-param name="text" select="string(url/@url)"/></xsl:call-template>
          </xsl:when>
          <xsl:otherwise><xsl:value-of select="url/@url"/></xsl:otherwise>
        </xsl:choose>
      </td>
      <td>
        <xsl:for-each select="../../content-info/*[local-name() = $name]">
          <xsl:value-of select="@encoding"/>
          <xsl:choose>
            <xsl:when test="@encoding-origin = 'detected'"> (detected)</xsl:when>
            <xsl:when test="@encoding-origin = 'forced'"> (given)</xsl:when>
            <xsl:when test="@system-encoding = 'yes'"> (the system's)</xsl:when>
            <xsl:when test="@encoding-origin = 'default'"> (default)</xsl:when>
          </xsl:choose>
          <xsl:if test="@lines-count"><xsl:value-of select="concat(', ', @lines-count, ' lines')"/></xsl:if>
          <xsl:if test="error/@code != '0'">
            <xsl:value-of select="concat(', not read: error ', error/@code)"/>
            <xsl:if test="error/@description != ''"><xsl:value-of select="concat(' ', error/@description)"/></xsl:if>
          </xsl:if>
        </xsl:for-each>
      </td>
    </tr>
  </xsl:template>

  <!-- The statistics: one table per pair, one row per granularity. -->
  <xsl:template match="statistics">
    <h2>Statistics</h2>
    <xsl:for-each select=".//pair">
      <h3>
        <xsl:if test="ancestor::conflicts">In conflicts, </xsl:if>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-before(@roles, ',')"/></xsl:call-template>
        <xsl:text> / </xsl:text>
        <xsl:call-template name="role-name"><xsl:with-param name="role" select="substring-after(@roles, ',')"/></xsl:call-template>
      </h3>
      <table class="stats">
        <xsl:for-each select="granularity">
          <tr>
            <th><xsl:value-of select="@type"/></th>
            <xsl:for-each select="@*[local-name() != 'type']">
              <td><xsl:value-of select="concat(local-name(), ' ', .)"/></td>
            </xsl:for-each>
          </tr>
        </xsl:for-each>
      </table>
    </xsl:for-each>
    <xsl:for-each select="all/granularity | all/*[not(self::pair)]">
      <p><xsl:for-each select="@*"><xsl:value-of select="concat(local-name(), ' ', ., ' ')"/></xsl:for-each></p>
    </xsl:for-each>
  </xsl:template>

  <!-- The rows, one column pair (number, text) per side. -->
  <xsl:template match="details">
    <h2>Details</h2>
    <table class="rows">
      <xsl:if test="$row-sides">
        <tr>
          <xsl:for-each select="$row-sides">
            <xsl:variable name="key">
              <xsl:call-template name="role-key"><xsl:with-param name="role" select="@role"/></xsl:call-template>
            </xsl:variable>
            <th colspan="2">
              <xsl:call-template name="role-name"><xsl:with-param name="role" select="@role"/></xsl:call-template>
              <xsl:for-each select="/comparison-export/metadata/*[local-name() = $key]/url/@url">
                <xsl:value-of select="concat(': ', .)"/>
              </xsl:for-each>
            </th>
          </xsl:for-each>
        </tr>
      </xsl:if>
      <xsl:apply-templates select="line"/>
    </table>
  </xsl:template>

  <xsl:template match="line[@skipped]">
    <tr class="skipped">
      <xsl:if test="@conflict-middle = 'yes'"><xsl:attribute name="class">skipped conflict</xsl:attribute></xsl:if>
      <td colspan="{2 * count($row-sides) + number(not($row-sides))}">
        <xsl:value-of select="concat(@skipped, ' lines not shown')"/>
      </td>
    </tr>
  </xsl:template>

  <xsl:template match="line">
    <tr>
      <xsl:if test="@conflict-middle = 'yes'"><xsl:attribute name="class">conflict</xsl:attribute></xsl:if>
      <xsl:choose>
        <xsl:when test="$single-column and count(source) &gt; 1 and not(source[@empty = 'yes' or @class != 'UU'])
                        and not(source[string(.) != string(current()/source[1])])
                        and not(source[count(span/*) != count(current()/source[1]/span/*)])">
          <td class="number">
            <xsl:choose>
              <xsl:when test="source/@line_number != source[1]/@line_number">
                <xsl:for-each select="source">
                  <xsl:if test="position() &gt; 1"> / </xsl:if>
                  <xsl:value-of select="@line_number + 1"/>
                </xsl:for-each>
              </xsl:when>
              <xsl:otherwise><xsl:value-of select="source[1]/@line_number + 1"/></xsl:otherwise>
            </xsl:choose>
          </td>
          <td class="text UU" colspan="{2 * count(source) - 1}"><xsl:apply-templates select="source[1]/span"/></td>
        </xsl:when>
        <xsl:otherwise><xsl:apply-templates select="source" mode="cells"/></xsl:otherwise>
      </xsl:choose>
    </tr>
  </xsl:template>

  <!-- One side of a row: its line number and its text, or an empty place. -->
  <xsl:template match="source" mode="cells">
    <xsl:choose>
      <xsl:when test="@empty = 'yes'">
        <td class="number"/>
        <td class="text empty"/>
      </xsl:when>
      <xsl:otherwise>
        <td class="number"><xsl:value-of select="@line_number + 1"/></td>
        <td class="text {@class}"><xsl:apply-templates select="span"/></td>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="span">
    <span class="s{@style} {@class}"><xsl:apply-templates/></span>
  </xsl:template>
  <xsl:template match="s"><xsl:text> </xsl:text></xsl:template>
  <xsl:template match="t">
    <span class="ws"><xsl:value-of select="substring('&#187;         ', 1, @width)"/></span>
  </xsl:template>
  <xsl:template match="cc"><span class="ws"><xsl:value-of select="concat('[', @name, ']')"/></span></xsl:template>
  <!-- A place where a long line may wrap. -->
  <xsl:template match="brk"><xsl:text>&#8203;</xsl:text></xsl:template>
  <xsl:template match="cr | lf"/>

  <!-- Parts of other reports this sheet does not show. -->
  <xsl:template match="options | metadata | content-info"/>
</xsl:stylesheet>
