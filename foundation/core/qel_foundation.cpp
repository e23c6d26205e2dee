// Library identity of the foundation.
namespace Qel {
const char* foundation_name() { return "quenmoor-qel"; }
}  // namespace Qel
