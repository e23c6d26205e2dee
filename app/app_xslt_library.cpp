/*
 * Turns an XML report into an output file through libxml2 and libxslt, which are opened at run
 * time rather than linked. Both entry points take the one lock, have the libraries loaded on first
 * use and then call them through a shared table of pointers. One streams the XML into a report
 * object and writes the text it yields; the other parses stylesheet and input as trees, transforms
 * them and maps the outcome to an exit code. During the library work the error handlers point at a
 * string of the running call, so they are reset before that call returns.
 */
#include "app/app_xslt_library.h"

#include <dlfcn.h>
#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "app/app_folder_text_report.h"
#include "platform/shared_library.h"

namespace {

// The libraries' functions, resolved once; the libraries stay loaded.
struct XsltEntries {
  // Each type is taken from the library's own header, so calls are checked against the real
  // signature, while decltype does not evaluate its operand and leaves no reference to the symbol
  // for the linker.
  decltype(&xmlInitParser) init_parser = nullptr;
  decltype(&xmlReadFile) read_file = nullptr;
  decltype(&xmlFreeDoc) free_doc = nullptr;
  decltype(&xmlSetExternalEntityLoader) set_entity_loader = nullptr;
  decltype(&xmlNoNetExternalEntityLoader) no_net_loader = nullptr;
  decltype(&xmlSetGenericErrorFunc) set_xml_errors = nullptr;
  decltype(&xsltSetGenericErrorFunc) set_xslt_errors = nullptr;
  decltype(&xsltLoadStylesheetPI) load_stylesheet_pi = nullptr;
  decltype(&xsltParseStylesheetDoc) parse_stylesheet = nullptr;
  decltype(&xsltFreeStylesheet) free_stylesheet = nullptr;
  decltype(&xsltNewTransformContext) new_context = nullptr;
  decltype(&xsltFreeTransformContext) free_context = nullptr;
  decltype(&xsltSetCtxtParseOptions) set_parse_options = nullptr;
  decltype(&xsltRunStylesheetUser) run_stylesheet = nullptr;
  decltype(&exsltRegisterAll) register_exslt = nullptr;
  decltype(&xmlReaderForFile) reader_for_file = nullptr;
  decltype(&xmlTextReaderRead) reader_read = nullptr;
  decltype(&xmlTextReaderNodeType) reader_node_type = nullptr;
  decltype(&xmlTextReaderConstLocalName) reader_local_name = nullptr;
  decltype(&xmlTextReaderConstNamespaceUri) reader_namespace = nullptr;
  decltype(&xmlTextReaderConstValue) reader_value = nullptr;
  decltype(&xmlTextReaderIsEmptyElement) reader_is_empty = nullptr;
  decltype(&xmlTextReaderMoveToNextAttribute) reader_next_attribute = nullptr;
  decltype(&xmlTextReaderMoveToElement) reader_to_element = nullptr;
  decltype(&xmlFreeTextReader) free_reader = nullptr;
  // These two point at variables inside libxslt, not at functions; they are read at each run, so a
  // run sees their current values.
  int* max_depth = nullptr;
  int* max_vars = nullptr;
};

// Guards the three variables below and is also held while the libraries work, so runs from several
// threads follow one another.
std::mutex g_lock;
// Set at the first attempt whatever comes of it: after a failed load, later calls return at once
// instead of searching for the libraries again.
bool g_tried = false;
bool g_loaded = false;
XsltEntries g_entries;

// Under g_lock.
void load_locked() {
  if (g_tried) return;
  g_tried = true;
  void* xml = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  // Each library is opened only if the one before it was, so a non-null exslt means that all three
  // handles are good.
  void* xslt = xml ? dlopen("libxslt.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
  void* exslt = xslt ? dlopen("libexslt.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!exslt) return;
  // Filled locally and copied to g_entries only when complete, so the shared table never holds a
  // partly resolved set.
  XsltEntries e;
  const bool all = platform::resolve_symbol(xml, "xmlInitParser", e.init_parser) &&
                   platform::resolve_symbol(xml, "xmlReadFile", e.read_file) &&
                   platform::resolve_symbol(xml, "xmlFreeDoc", e.free_doc) &&
                   platform::resolve_symbol(xml, "xmlSetExternalEntityLoader", e.set_entity_loader) &&
                   platform::resolve_symbol(xml, "xmlNoNetExternalEntityLoader", e.no_net_loader) &&
                   platform::resolve_symbol(xml, "xmlSetGenericErrorFunc", e.set_xml_errors) &&
                   platform::resolve_symbol(xslt, "xsltSetGenericErrorFunc", e.set_xslt_errors) &&
                   platform::resolve_symbol(xslt, "xsltLoadStylesheetPI", e.load_stylesheet_pi) &&
                   platform::resolve_symbol(xslt, "xsltParseStylesheetDoc", e.parse_stylesheet) &&
                   platform::resolve_symbol(xslt, "xsltFreeStylesheet", e.free_stylesheet) &&
                   platform::resolve_symbol(xslt, "xsltNewTransformContext", e.new_context) &&
                   platform::resolve_symbol(xslt, "xsltFreeTransformContext", e.free_context) &&
                   platform::resolve_symbol(xslt, "xsltSetCtxtParseOptions", e.set_parse_options) &&
                   platform::resolve_symbol(xslt, "xsltRunStylesheetUser", e.run_stylesheet) &&
                   platform::resolve_symbol(xslt, "xsltMaxDepth", e.max_depth) &&
                   platform::resolve_symbol(xslt, "xsltMaxVars", e.max_vars) &&
                   platform::resolve_symbol(exslt, "exsltRegisterAll", e.register_exslt) &&
                   platform::resolve_symbol(xml, "xmlReaderForFile", e.reader_for_file) &&
                   platform::resolve_symbol(xml, "xmlTextReaderRead", e.reader_read) &&
                   platform::resolve_symbol(xml, "xmlTextReaderNodeType", e.reader_node_type) &&
                   platform::resolve_symbol(xml, "xmlTextReaderConstLocalName", e.reader_local_name) &&
                   platform::resolve_symbol(xml, "xmlTextReaderConstNamespaceUri", e.reader_namespace) &&
                   platform::resolve_symbol(xml, "xmlTextReaderConstValue", e.reader_value) &&
                   platform::resolve_symbol(xml, "xmlTextReaderIsEmptyElement", e.reader_is_empty) &&
                   platform::resolve_symbol(xml, "xmlTextReaderMoveToNextAttribute", e.reader_next_attribute) &&
                   platform::resolve_symbol(xml, "xmlTextReaderMoveToElement", e.reader_to_element) &&
                   platform::resolve_symbol(xml, "xmlFreeTextReader", e.free_reader);
  if (!all) return;
  g_entries = e;
  // libxml2's global tables are built once here, under the lock, not by
  // whichever parse comes first (another user of the library in this
  // process may parse on another thread).
  g_entries.init_parser();
  // As xsltproc --nonet: no DTD or entity is fetched over the network, and
  // the EXSLT extensions are there.
  g_entries.set_entity_loader(g_entries.no_net_loader);
  // Registration is global to libxslt and comes before any stylesheet is parsed here; g_loaded is
  // set last, once the table and the global set-up are both ready.
  g_entries.register_exslt();
  g_loaded = true;
}

// The diagnostics of a run, as xsltproc writes them on standard error,
// whole however long (a stylesheet's message may be).
void collect(void* context, const char* format, ...) {
  auto* text = static_cast<std::string*>(context);
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so a second pass over a long message needs a
  // copy taken beforehand.
  va_copy(again, arguments);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // A message of 1023 bytes still fits the buffer with its terminator; one of 1024 takes the other
  // branch. A negative length, a formatting error, adds nothing.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text->append(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    const std::size_t start = text->size();
    // Makes room for the terminator that vsnprintf writes as well; the resize after the call cuts
    // it off again, so the next message joins on directly.
    text->resize(start + static_cast<std::size_t>(length) + 1);
    (void)std::vsnprintf(text->data() + start, static_cast<std::size_t>(length) + 1, format, again);
    text->resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
}

// Lies outside the codes transform otherwise returns (0, 4, 5, 6, 9, 10 and 11), so it cannot be
// taken for a result.
constexpr int kRunTheProgram = -1;

// xsltproc's exit code of one stylesheet over one input into a file, or
// kRunTheProgram.
int transform(const XsltEntries& x, const std::string& input, const std::string& stylesheet_path,
              const std::string& output, std::string& messages) {
  // The same options serve the stylesheet, the input and, through set_parse_options, the documents
  // that the transformation itself loads.
  constexpr int kOptions = XSLT_PARSE_OPTIONS | XML_PARSE_NONET;
  xmlDocPtr style = x.read_file(stylesheet_path.c_str(), nullptr, kOptions);
  if (!style) {
    messages += "cannot parse " + stylesheet_path + "\n";
    return 4;
  }
  // A stylesheet file that names a stylesheet of its own is xsltproc's
  // to run.
  if (xsltStylesheetPtr embedded = x.load_stylesheet_pi(style)) {
    x.free_stylesheet(embedded);
    x.free_doc(style);
    return kRunTheProgram;
  }
  // On success the stylesheet owns the parsed document, and free_stylesheet releases both; on null
  // the document still belongs to this function, hence the free_doc in the branch below.
  xsltStylesheetPtr stylesheet = x.parse_stylesheet(style);
  if (!stylesheet) {
    x.free_doc(style);
    return 5;
  }
  int status = 0;
  // A stylesheet can come back non-null and still have counted errors; the input is then not even
  // read.
  if (stylesheet->errors != 0) {
    status = 5;
  } else if (xmlDocPtr document = x.read_file(input.c_str(), nullptr, kOptions); !document) {
    messages += "unable to parse " + input + "\n";
    status = 6;
  } else {
    if (xsltTransformContextPtr context = x.new_context(stylesheet, document)) {
      x.set_parse_options(context, kOptions);
      context->maxTemplateDepth = *x.max_depth;
      context->maxTemplateVars = *x.max_vars;
      // The result goes straight to the output path. A return of -1 takes precedence over the
      // context's state, and that state has to be read before the context is freed.
      const int written =
          x.run_stylesheet(stylesheet, document, nullptr, output.c_str(), nullptr, nullptr, nullptr, context);
      if (written == -1)
        status = 11;
      else if (context->state == XSLT_STATE_ERROR)
        status = 9;
      else if (context->state == XSLT_STATE_STOPPED)
        status = 10;
      x.free_context(context);
    }
    // Released in reverse order of creation: the context, which refers to both others, has gone
    // first, then the input, then the stylesheet with its document.
    x.free_doc(document);
  }
  x.free_stylesheet(stylesheet);
  return status;
}

// Gives an empty view for null, since a string_view must not be built from a null pointer. Nothing
// is copied: the view lasts only as long as the library's text.
std::string_view text_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The folder report's text read from the XML as it streams by; false when
// the XML cannot be read or is no folder report this writer follows.
bool folder_text(const XsltEntries& x, const std::string& input, std::string& text) {
  constexpr int kOptions = XSLT_PARSE_OPTIONS | XML_PARSE_NONET;
  xmlTextReaderPtr reader = x.reader_for_file(input.c_str(), nullptr, kOptions);
  if (!reader) return false;
  QxFolderTextReport report;
  QxFolderTextReport::Attributes attributes;
  int step = 0;
  // A read gives 1 for a node, 0 at the end of the document and a negative value on an error. The
  // refusal is tested first, so a refused report stops the reading with step still at 1.
  while (!report.refused() && (step = x.reader_read(reader)) == 1) {
    const int type = x.reader_node_type(reader);
    if (type == XML_READER_TYPE_END_ELEMENT) {
      report.end_element();
      continue;
    }
    // Text, comments and other node types are passed over; the report is built from elements and
    // their attributes alone.
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const std::string_view name = text_of(x.reader_local_name(reader));
    // Becomes true if the element or one of its attributes is in a namespace; the report gets this
    // as a single flag for the whole element.
    bool in_namespace = x.reader_namespace(reader) != nullptr;
    // Asked while the reader still stands on the element: once it has moved to an attribute, the
    // answer would no longer be about the element.
    const bool empty = x.reader_is_empty(reader) == 1;
    attributes.clear();
    while (x.reader_next_attribute(reader) == 1) {
      const std::string_view key = text_of(x.reader_local_name(reader));
      if (x.reader_namespace(reader)) {
        // Namespace declarations are no attributes to XPath.
        if (key != "xmlns" && text_of(x.reader_namespace(reader)) != "http://www.w3.org/2000/xmlns/")
          in_namespace = true;
        continue;
      }
      attributes.emplace_back(key, text_of(x.reader_value(reader)));
    }
    (void)x.reader_to_element(reader);
    // The views point into the reader, which keeps them until the next
    // read: the report copies what it keeps.
    report.start_element(name, attributes, in_namespace);
    // The reader gives no end node for an element written as <a/>, so its end is reported here;
    // <a></a> brings its own end node. Starts and ends thus stay paired.
    if (empty) report.end_element();
  }
  x.free_reader(reader);
  // Only step 0 means the document was read to its end without an error; after a refusal or a
  // parse error finish is not called.
  return step == 0 && report.finish(text);
}

}  // namespace

bool qx_write_folder_text_report(const std::string& input, const std::string& output, bool& written) {
  written = false;
  std::string text;
  {
    const std::lock_guard<std::mutex> guard(g_lock);
    load_locked();
    if (!g_loaded) return false;
    // Takes the parser's diagnostics, which libxml2 would otherwise print on standard error, and
    // is dropped with the block. The handler holds its address, so it is reset before the early
    // return as well.
    std::string ignored;
    g_entries.set_xml_errors(&ignored, &collect);
    const bool made = folder_text(g_entries, input, text);
    g_entries.set_xml_errors(nullptr, nullptr);
    if (!made) return false;
  }
  // Opened only when the whole text is ready, so a report that was refused leaves an existing
  // output file as it was. The lock is already released, so slow writing holds up no other run.
  std::FILE* file = std::fopen(output.c_str(), "wb");
  if (!file) return false;
  const bool complete = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing flushes buffered data and can fail even when fwrite succeeded, so both results count.
  // fclose stands first in the condition so that the file is closed in either case before it is
  // removed.
  if (std::fclose(file) != 0 || !complete) {
    (void)std::remove(output.c_str());
    return false;
  }
  written = true;
  return true;
}

// On false, exit_code keeps the caller's value, but messages may already have been cleared and
// hold diagnostics of the attempt when the stylesheet was handed back.
bool qx_run_xslt_in_process(const std::string& input, const std::string& stylesheet, const std::string& output,
                            int& exit_code, std::string& messages) {
  const std::lock_guard<std::mutex> guard(g_lock);
  load_locked();
  if (!g_loaded) return false;
  messages.clear();
  // The handlers are the thread's: set for this run, put back after it.
  g_entries.set_xml_errors(&messages, &collect);
  g_entries.set_xslt_errors(&messages, &collect);
  const int status = transform(g_entries, input, stylesheet, output, messages);
  g_entries.set_xml_errors(nullptr, nullptr);
  g_entries.set_xslt_errors(nullptr, nullptr);
  // Tested after the handlers are reset, so this way out does not leave them pointing at the
  // caller's string.
  if (status == kRunTheProgram) return false;
  exit_code = status;
  return true;
}
