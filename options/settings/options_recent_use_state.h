#pragma once
// The recent-use state of the running program kept across a replacement of
// its settings: when the application options dialog is accepted, the
// running configuration takes the dialog's copy (taken when the dialog
// opened) except for what the program has used since: the
// most-recently-used records with their default record, the recent patch
// imports and comparison templates, the two last folders of the file
// dialogs, the four lists of recent expressions and the window layout with
// its perspectives. Every other member takes the copy's value.
#include "options/settings/options_client_configuration.h"

// Moves those members out of the running configuration into a record of
// their own (the texts left empty of unspecified encoding, the lists and
// the dictionary empty, the layout back to its constructor's values),
// assigns the replacement over the running configuration
// (QxClientConfiguration::assign) and moves them back in place of what the
// assignment brought. The replacement may be the running configuration.
void keep_recent_use_state(QxClientConfiguration& running, const QxClientConfiguration& replacement);
