#pragma once
// The user's settings of the source-control file system, kept in the
// plug-in settings dictionary under "cliscc": the mappings of local folders
// to repository URLs, one record per tool (whether it is active, where its
// program is, its arguments) and two recent lists (commit comments and the
// repository URLs of mappings, at most 20 each, newest first).
//
// XML form of the record, in this order: "mappings" and "tools" (keyed
// collections: one "item" per member with "key", "guid" and "value", the
// value carrying "class" and the member's own attributes), then, only when
// not empty, "comments_mru" (items holding a comment as text) and
// "mapping_repositories_mru" (items with a "url" element and a "date"
// attribute of 16 hexadecimal digits).
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "vfs/scc/scc_definitions.h"
#include "vfs/vfs_mru.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable.h"

class QxFSCliSccGlobalOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // One tool's settings (class "QxFSCliSccGlobalOptions::STool"). The
  // plug-in counts a tool as active only with active set and an app_path.
  class STool : public QxCountedObject<IQxConfigurationObject> {
   public:
    // Active, the rest empty; scripts see the four members (the tool's
    // auto-detection fills in app_path and active).
    STool();
    ~STool() override;
    STool(const STool&) = delete;
    STool& operator=(const STool& other);
    // Attributes "active", "scc_id", "app_path", "arguments", all required
    // when read (QEL_ERR_XML_NODE).
    int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                 bool force) override;
    int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
    // Another class throws QelError QEL_ERR_TYPE.
    void assign(const IQxConfigurationObject& source) override;
    bool is_equal(const IQxConfigurationObject& other) const override;
    const SQelTypeDescription* get_member_table() const override;
    void* get_record() override { return this; }

    template <class V>
    void visit_members(V& v) {
      v.required(u"active", active);
      v.required(u"scc_id", scc_id);
      v.required(u"app_path", app_path);
      v.required(u"arguments", arguments);
    }

    bool active = true;
    QelDescStr scc_id;
    QelDescStr app_path;
    QelDescStr arguments;

   private:
    wxDECLARE_DYNAMIC_CLASS(STool);
  };

  // One mapping (class "QxFSCliSccGlobalOptions::SMapping"): a local
  // folder and the repository URL it maps to. Copies share the URL object.
  class SMapping : public QxCountedObject<IQxConfigurationObject> {
   public:
    SMapping() = default;
    SMapping(const SMapping&) = delete;
    SMapping& operator=(const SMapping& other);
    // Attributes "active", "local_path" and the element "repository_url",
    // all required when read (QEL_ERR_XML_NODE).
    int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                 bool force) override;
    int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
    void assign(const IQxConfigurationObject& source) override;
    // active and local_path equal, and the same URL object.
    bool is_equal(const IQxConfigurationObject& other) const override;

    bool active = true;
    QelDescStr local_path;
    QxUrlPtr repository_url;

   private:
    wxDECLARE_DYNAMIC_CLASS(SMapping);
  };

  static constexpr int32_t kRecentMaximum = 20;
  using Drivers = std::vector<IQxFSCliScc*>;

  // Empty collections and lists; the tools are completed over the drivers
  // given (none: get_scc_drivers) when first asked for (tools()).
  QxFSCliSccGlobalOptions() : QxFSCliSccGlobalOptions(nullptr) {}
  explicit QxFSCliSccGlobalOptions(const Drivers* drivers);
  // Mappings, tools and comments_mru; mapping_repositories_mru starts empty.
  // Tools not yet completed are copied as they stand, to be completed when
  // the copy's are asked for, with the records (and GUIDs) the original's
  // completion adds.
  QxFSCliSccGlobalOptions(const QxFSCliSccGlobalOptions& other);
  QxFSCliSccGlobalOptions& operator=(const QxFSCliSccGlobalOptions&) = delete;

  // Tools read and not yet asked for are written as they were read (a
  // tool whose definition is gone or faulty keeps its record in the file,
  // a newly defined tool gets one at the first run that asks for the
  // tools); other records write their completed tools.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // The four members in order (the first code of 1000 or more ends it;
  // a recent URL without "url" or "date" is 1090 "The data format was not
  // recognized"); when the tools are first asked for, those no driver
  // knows are dropped and ensure_tool_settings runs. Reading the settings
  // thus reads no tool definition: a run that never meets a repository
  // never loads them.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // Mappings and tools; the lists are not copied. Another class throws
  // QelError QEL_ERR_TYPE.
  void assign(const IQxConfigurationObject& source) override;
  // Mappings and tools (completed) equal; the lists take no part.
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign_mappings(const QxFSCliSccGlobalOptions& other);
  void assign_tools(const QxFSCliSccGlobalOptions& other);

  // The tool's record (a reference held for the caller), or none.
  QelSerializableSmartPtr<STool> find_tool(const QelDescStr& tool_id);
  // A record for every tool entry of every driver, made with a new record's
  // values when absent; an empty scc_id becomes the tool_id. Whether
  // something changed since the tools were completed.
  bool ensure_tool_settings();
  // Adds a comment (a non-empty one) to the front of comments_mru.
  void add_comment(const QelDescStr& comment);

  // The drivers whose tools the record knows: get_scc_drivers unless set.
  void use_drivers(const Drivers* drivers) { m_drivers = drivers; }
  const Drivers& drivers() const;

  // The tools' records, completed first: those of tools no driver knows
  // dropped (their definition file is gone or faulty), one for every tool
  // of the drivers.
  QxConstrainedConfig<STool>& tools();
  const QxConstrainedConfig<STool>& tools() const;

  QxConstrainedConfig<SMapping> mappings;
  QxRecentTextList comments_mru;
  QxRecentUrlList mapping_repositories_mru;

 private:
  // The GUIDs of the tool records completion adds, one per tool_id,
  // shared by a record made or read and its copies: copies completed apart
  // add the same records and stay equal.
  struct AddedToolGuids {
    std::mutex lock;
    std::vector<std::pair<QelDescStr, QelGuid>> guids;
    QelGuid of(const QelDescStr& key);
  };

  // Completes the tools once (under m_tools_lock).
  void complete_tools() const;
  bool add_missing_tools() const;

  const Drivers* m_drivers = nullptr;
  // As made or read until complete_tools runs.
  mutable QxConstrainedConfig<STool> m_tools;
  mutable bool m_tools_complete = false;
  // m_tools holds what was read and nothing completed it since.
  mutable bool m_tools_as_read = false;
  mutable std::mutex m_tools_lock;
  std::shared_ptr<AddedToolGuids> m_added_guids;
  wxDECLARE_DYNAMIC_CLASS(QxFSCliSccGlobalOptions);
};

namespace scc {

// The plug-in's key in the plug-in settings dictionary.
inline constexpr char16_t kSettingsKey[] = u"cliscc";

// The member "cliscc" of the dictionary; when absent a new record is stored
// there (with a fresh GUID) and returned; a member of another class gives
// none.
QelSerializableSmartPtr<QxFSCliSccGlobalOptions> get_scc_settings_for_update(QxConfig& plugin_settings);
// The member "cliscc" when it is a settings record, else a shared default
// record made on first use and kept for the program's life; never adds to
// the dictionary.
QelSerializableSmartPtr<QxFSCliSccGlobalOptions> get_scc_settings(QxConfig& plugin_settings);

// The repository URL of a local path through the active mappings: the
// mapping whose local_path covers the most whole leading components of the
// path wins (the first in the list of equal lengths); local paths compare by the
// platform's rule (case-sensitive here). The rest of the path after the
// matched folder is made relative to the mapping's repository_url by that
// URL's file system; a path equal to the folder gives the repository_url
// itself. False, out untouched, without a match, without a repository URL
// or when the relative URL cannot be made.
bool translate_mapped_path(QxFSCliSccGlobalOptions& settings, const QelDescStr& local_path, QxUrlPtr& out);

// The active tools: the keys (tool_ids) of the tools whose active is set
// and whose app_path is not empty, in the collection's sorted key order.
IQxFSCliScc::ToolList active_tools(QxFSCliSccGlobalOptions& settings);

}  // namespace scc
