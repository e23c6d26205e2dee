// The converter auto-detection the program runs at start-up over a copy of
// the shared document options: the converters of the settings are kept as
// they are. A macro of the settings folders may define its own detection,
// which replaces this one (those folders load after the program's).
function vq_detect_converters(options) {
}
