// The converter auto-detection the program runs at start-up over a copy of
// the shared document options: the converters of the settings are kept as
// they are. A macro of the settings folders may define its own detection,
// which replaces this one (those folders load after the program's).
//
// Office documents (doc, docx, odt, sxw, rtf) are read as text through cligraspel,
// the extractor installed beside the program. Nothing is added when a
// loading converter already runs cligraspel, active or not: the user's
// edits, and a removal by deactivation, stay.
function vq_detect_converters(options) {
  var loading = options['filters.loading'];
  var name_of = function (path) {
    var text = '' + path;
    return text.substring(text.lastIndexOf('/') + 1);
  };
  for (var i = 0; i < loading.length; ++i) {
    var application = loading[i].application;
    if (typeof application == 'string' && name_of(application) == 'cligraspel') return;
  }
  var executable = '' + Application.executable_path;
  var program = executable.substring(0, executable.lastIndexOf('/') + 1) + 'cligraspel';
  try {
    if (!VFS.stat(program).file) return;
  } catch (e) {
    return;
  }
  var converter = new UserProcessFilter();
  converter.name = 'Office documents as text';
  converter.application = program;
  converter.arguments = '$(input) --to $(output)';
  converter.check_exit_code = true;
  converter.default_success_code = 0;
  converter.include_pattern = true;
  // Names compare case-sensitively here: both cases are listed.
  converter.pattern = '*.doc;*.DOC;*.docx;*.DOCX;*.odt;*.ODT;*.sxw;*.SXW;*.rtf;*.RTF';
  converter.output_document_type = 'texts';
  converter.fixed_output_extension = true;
  converter.output_extension = '.txt';
  // Files named on the command line are sub-documents: without it the
  // converter would never run for them.
  converter.may_apply_if_as_sub_doc = true;
  loading.push(converter);
}
