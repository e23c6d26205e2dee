#pragma once
// The description of one source of a comparison: where it is (one URL),
// how it is shown (a title), how it is decoded and encoded (a loading and a
// saving encoding record, each owned by the description alone), which file
// type it has when that is fixed, and whether the comparison's result is
// written into it. The documents keep four of them; workspace entries
// extend it.
//
// XML form, in the element its owner names (empty: the owner's element):
//   output                 attribute "yes"/"no", mandatory
//   saving-encoding-props  child element, the saving record (not in exports)
//   loading-encoding-props child element, the loading record
//   prefered-ansi-encoding attribute, exports only, when the loading
//                          encoding is unspecified: the ANSI code page's
//                          name and description
//   title                  attribute, mandatory
//   url                    child element, the URL written polymorphically;
//                          absent without URL
//   file_type_id           attribute, 32 hexadecimal digits; absent (not
//                          forced) or unset: every bit set
// Files of an older layout carry neither encoding element but "encoding"
// (the loading code page, mandatory then), "saving-encoding" (default the
// same) and "saving-use-signature" (default "yes").
//
// Scripts see it as "SourceDescription" with the members "title", "url"
// (a URL object or undefined; a text is taken as the URL class takes it),
// "output", "loading_encoding" and "saving_encoding" (the two
// "EncodingProperties" records, assigned into in place).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "options/records/options_encoding.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class SSourceDescription : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Empty title, no URL, file type unset, default encodings, not the output.
  SSourceDescription();
  // The URL (a reference taken; may be null), the output flag and copies
  // of both encodings into records of the description's own.
  SSourceDescription(IQxDCVFSUrl* url, bool output, const SEncodingProperties& loading,
                     const SEncodingProperties& saving);
  // The model's title, encodings (copied) and output flag with the given
  // URL; file type unset.
  SSourceDescription(IQxDCVFSUrl* url, const SSourceDescription& model);
  // Every member; the encodings copied, the URL shared.
  SSourceDescription(const SSourceDescription& other);
  ~SSourceDescription() override;

  // "SourceDescription".
  QelDescStr get_class_name() const override;

  // Holds the new URL instead of the old one (nothing for the same one).
  void set_url(IQxDCVFSUrl* url);
  // Title, the values of both encodings and the output flag; URL and file
  // type stay.
  void assign_configuration(const SSourceDescription& other);
  // Title, both encodings' values, output, file type and URL.
  SSourceDescription& operator=(const SSourceDescription& other);
  // Takes the other's members and leaves it with default encodings, not
  // the output, file type unset and no URL (its title stays). A self-move
  // changes nothing.
  void move_from(SSourceDescription& other);
  // A default description's values (the records stay the description's).
  void reset();
  // The same URL (both none, or equal by the URL's own comparison), equal
  // loading encodings (all five members) and the same file type.
  bool equal(const SSourceDescription& other) const;
  // The same title exactly, equal, and the same output flag.
  bool same_source(const SSourceDescription& other) const;
  // Mode 1: both URLs none or equal; any other mode: false.
  bool same_url(const SSourceDescription& other, int32_t mode) const;

  // transfer: assign_configuration; assign: operator=; is_equal:
  // same_source; is_equivalent: same_url. Another class throws QelError
  // QEL_ERR_TYPE.
  void transfer(const IQxConfigurationObject& source) override;
  void assign(const IQxConfigurationObject& source) override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;

  // Writes into the element (begun below parent; empty name: parent
  // itself); force is the export form (loading record only, encodings by
  // name, every member). The first code of QEL_ERR_FIRST or more stops.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // A mandatory member absent gives QEL_ERR_XML_NODE; exactly one of the
  // two encoding elements, or a "url" of a class that is no creatable URL
  // class, QEL_ERR_BAD_FORMAT; other codes as they come. Members read before
  // a failure keep their new values.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  SEncodingProperties& loading() const { return *loading_encoding; }
  SEncodingProperties& saving() const { return *saving_encoding; }

  QelDescStr title;
  QxUrlPtr url;
  QelGuid file_type_id;
  QxSubRecord<SEncodingProperties> loading_encoding;
  QxSubRecord<SEncodingProperties> saving_encoding;
  bool output = false;

 private:
  wxDECLARE_DYNAMIC_CLASS(SSourceDescription);
};

class QelInterpreterInstance;
class QelInterpretObject;

// The option-record script classes "EncodingProperties" and
// "SourceDescription" (base "ConfigurationObject") with their global
// constructors of the same names, which take no arguments (any given are
// ignored), work with or without new and give a new record with its
// defaults. Installed after the serialisation classes and the URL class;
// the first failing code.
int32_t install_option_record_classes(QelInterpreterInstance& instance, QelInterpretObject* target);
