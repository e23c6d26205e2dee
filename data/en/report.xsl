<?xml version="1.0" encoding="UTF-8"?>
<!--
  A comparison report as HTML: text comparisons ("text-file") with their
  sources, statistics and rows side by side, the changed parts and the
  syntax styles marked; equality tests ("eqtest-file") with their sources
  and verdicts. Class codes of the rows: "A" inserted, "R" deleted, "C"
  changed, "U" unchanged, "I" ignored, two letters per line or run.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"
              doctype-public="-//W3C//DTD HTML 4.01//EN" doctype-system="http://www.w3.org/TR/html4/strict.dtd"/>
  <xsl:strip-space elements="*"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:call-template name="title"/></title>
        <style type="text/css">
          body { font-family: sans-serif; font-size: 10pt; }
          table.rows { border-collapse: collapse; font-family: monospace; width: 100%; }
          table.rows td { vertical-align: top; padding: 0 4px; white-space: pre-wrap; }
          table.rows td.number { color: #808080; text-align: right; width: 3em; }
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

  <xsl:template match="comparison-export">
    <p><xsl:value-of select="@date"/></p>
    <table class="sources">
      <xsl:for-each select="metadata/ancestor | metadata/left | metadata/right">
        <tr>
          <th><xsl:call-template name="role-name"><xsl:with-param name="role" select="local-name()"/></xsl:call-template></th>
          <td><xsl:value-of select="url/@url"/></td>
          <td>
            <xsl:variable name="name" select="local-name()"/>
            <xsl:for-each select="../../content-info/*[local-name() = $name]">
              <xsl:value-of select="@encoding"/>
              <xsl:if test="@lines-count"><xsl:value-of select="concat(', ', @lines-count, ' lines')"/></xsl:if>
              <xsl:if test="error/@code != '0'"><xsl:value-of select="concat(', error ', error/@code)"/></xsl:if>
            </xsl:for-each>
          </td>
        </tr>
      </xsl:for-each>
    </table>
    <xsl:apply-templates select="statistics"/>
    <xsl:apply-templates select="details"/>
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
      <xsl:apply-templates select="line"/>
    </table>
  </xsl:template>

  <xsl:template match="line[@skipped]">
    <tr class="skipped">
      <td colspan="6"><xsl:value-of select="concat(@skipped, ' lines not shown')"/></td>
    </tr>
  </xsl:template>

  <xsl:template match="line">
    <tr>
      <xsl:if test="@conflict-middle = 'yes'"><xsl:attribute name="class">conflict</xsl:attribute></xsl:if>
      <xsl:for-each select="source">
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
      </xsl:for-each>
    </tr>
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
