#pragma once
// Sites: named base URLs the user keeps for quick access (the roots of
// remote servers, typically), and the collection of them that the client
// configuration saves as "sites".
//
// XML form of a site, in the element its owner chooses (in the settings
// file the "site" element of each item of the collection, which also
// carries "class"):
//   site_name  attribute, mandatory, always written
//   base_url   child element, the URL written polymorphically ("class" the
//              URL's wx class name, then its own members); none: absent
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

// One site (wx class "SQxBivaneSite", creatable by name: an empty site).
// Scripts see it as a "ConfigurationObject" without members of its own.
class SQxBivaneSite : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Empty name, no URL, writable.
  SQxBivaneSite() = default;
  // Releases the URL.
  ~SQxBivaneSite() override = default;
  // Sites are copied by assignment into a site of their own.
  SQxBivaneSite(const SQxBivaneSite&) = delete;

  // The plain assignment between sites (no class test): the name copied,
  // the other's URL shared (a reference taken on it, the own one released).
  SQxBivaneSite& operator=(const SQxBivaneSite& other);

  // Begins the element, writes "site_name" always and "base_url" through
  // write_polymorphic_object (nothing without a URL), ends the element. The
  // first failure code.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // Opens the element (its failure returned as it is); an absent
  // "site_name" gives QEL_ERR_BAD_FORMAT with the thread's description
  // cleared. "base_url" is read as a URL (create_serializable_from_xml with
  // IQxDCVFSUrl as the base): absent, or without "class", no URL; a class
  // that is no creatable URL class QEL_ERR_BAD_FORMAT; the URL's own codes
  // as they are. 0 on success.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // The shallow copy and the deep assignment are the same: the name
  // copied, the other's URL shared. Another class throws QelError
  // QEL_ERR_TYPE.
  void transfer(const IQxConfigurationObject& source) override;
  void assign(const IQxConfigurationObject& source) override;
  // The names equal exactly (case-sensitive) and the URLs the same object,
  // or both set and equal by the URL's equals. Another class throws
  // QelError QEL_ERR_TYPE.
  bool is_equal(const IQxConfigurationObject& other) const override;

  QelDescStr site_name;
  QxUrlPtr base_url;

 private:
  wxDECLARE_DYNAMIC_CLASS(SQxBivaneSite);
};

// The user's sites as the client configuration keeps them: automatic keys
// "0", "1", ... (a numeric key read moves the counter past it), the key
// attribute "order", the member element "site", no GUIDs, and items read
// without "class" taken as sites.
class QxSiteCollection : public QxConstrainedConfig<SQxBivaneSite> {
 public:
  QxSiteCollection();
};
