/*
 * Sets the look of indicators in the styled text control and turns them on or off over ranges of
 * text. A range change takes two calls, first selecting the current indicator and then filling or
 * clearing, so the control keeps the selection of the last non-empty request. Drawing orders stay
 * in this object's array and never reach the control.
 */
#include "gui/text/gui_text_indicators.h"

void QxTextIndicators::set_up() {
  for (int indicator = QxTextIndicator::kFirstInline; indicator <= QxTextIndicator::kInsertionPoint; ++indicator) {
    set_hidden(indicator);
    m_editor.IndicatorSetUnder(indicator, true);
  }
}

void QxTextIndicators::set_hidden(int indicator) { m_editor.IndicatorSetStyle(indicator, QxTextIndicator::kHidden); }

void QxTextIndicators::set_background(int indicator, const wxColour& colour) {
  m_editor.IndicatorSetStyle(indicator, wxSTC_INDIC_FULLBOX);
  m_editor.IndicatorSetForeground(indicator, colour);
  m_editor.IndicatorSetAlpha(indicator, 255);
  m_editor.IndicatorSetOutlineAlpha(indicator, 255);
  m_editor.IndicatorSetUnder(indicator, true);
}

void QxTextIndicators::set_line(int indicator, int form, const wxColour& colour) {
  m_editor.IndicatorSetStyle(indicator, form);
  m_editor.IndicatorSetForeground(indicator, colour);
  // Undoes the under flag that set_up and set_background turn on, so the line is drawn over the
  // text.
  m_editor.IndicatorSetUnder(indicator, false);
}

void QxTextIndicators::fill(int indicator, int start, int length) {
  if (length <= 0) return;
  m_editor.SetIndicatorCurrent(indicator);
  m_editor.IndicatorFillRange(start, length);
}

void QxTextIndicators::clear(int indicator, int start, int length) {
  if (length <= 0) return;
  m_editor.SetIndicatorCurrent(indicator);
  m_editor.IndicatorClearRange(start, length);
}

uint32_t QxTextIndicators::indicators_at(int position) { return uint32_t(m_editor.IndicatorAllOnFor(position)); }

void QxTextIndicators::set_order(int indicator, int order) {
  // A number outside 0 to 31 is ignored, and order then answers 0.
  if (indicator >= 0 && indicator < 32) m_orders[indicator] = order;
}

int QxTextIndicators::order(int indicator) const { return indicator >= 0 && indicator < 32 ? m_orders[indicator] : 0; }
