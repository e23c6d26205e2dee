#pragma once
// The pause of scripts, System.Threading.Thread.sleep(milliseconds): up to
// 100 ms, or without a host user interface, the thread sleeps; longer
// pauses wait through the interface's breaker, whose cancellation ends the
// run with QEL_ERR_CANCELED. Hosts that offer the pause under another name
// register this routine.
#include <cstdint>

#include "script/qel_scriptable.h"

int32_t qel_host_sleep(int32_t& code, QelScriptableObject* self, int32_t argument_count, QelInterpretStack& stack,
                       QelVariant& result, int32_t member_id, bool construct);
