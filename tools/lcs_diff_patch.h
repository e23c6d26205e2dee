#pragma once
// The patch and XML modes of lcs_diff (see lcs_diff_patch.cpp).

// True when the arguments name one of these modes; status is then the exit status.
bool lcs_diff_patch_mode(int argc, char** argv, int& status);
