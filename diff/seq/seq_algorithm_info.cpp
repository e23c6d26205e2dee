/*
 * Registers the two abstract parameter bases with wxWidgets' run-time class information.
 */
#include "diff/seq/seq_algorithm_info.h"

namespace Qel {

wxIMPLEMENT_ABSTRACT_CLASS(AlgorithmSpecificInfoNC, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(AlgorithmSpecificInfo, AlgorithmSpecificInfoNC);

}  // namespace Qel
