// wxBase's converter of the system's encoding (wxConvLocal) made at its
// first use, for tools linked with -Wl,--wrap=_Z20wxGet_wxConvLocalPtrv
// (tools/lazy_wx_conv.cpp).
#pragma once

#include <wx/strconv.h>

extern "C" {
// What wxGet_wxConvLocalPtr() answers in such a tool: a converter that
// makes wxBase's own at the first conversion asked of it.
wxCSConv* __wrap__Z20wxGet_wxConvLocalPtrv();
// wxBase's own function, which makes its converter at its first call.
wxCSConv* __real__Z20wxGet_wxConvLocalPtrv();
}
