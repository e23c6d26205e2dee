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
      <!-- Asked once: a test of every item inside the loop over the items would
           walk all of them again for each one. -->
      <xsl:variable name="has-result" select="boolean(/comparison-export/details//item/@result)"/>
      <xsl:variable name="has-actions" select="boolean(/comparison-export/details//item/@actions)"/>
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
            <xsl:if test="$has-result"><td><xsl:value-of select="@result"/></td></xsl:if>
            <xsl:if test="$has-actions"><td><xsl:value-of select="@actions"/></td></xsl:if>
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
    <td class="number">
      <xsl:choose>
        <!-- A folder whose content could not be listed. -->
        <xsl:when test="in-error/@code = 1115">Listing error</xsl:when>
        <xsl:otherwise><xsl:value-of select="@diff-count"/></xsl:otherwise>
      </xsl:choose>
    </td>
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
