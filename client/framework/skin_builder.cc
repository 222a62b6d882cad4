/*
 * Turns skin XML into a control tree held by a CSkinManager, and returns the window's own
 * attributes as SkinWindowInfo. LoadSkin checks that the file name stays inside the skin folder
 * and reads the file with a size cap. LoadSkinFromText then clears the manager's root and hands
 * the text to a Builder. Builder::Run parses with pugixml, reads the <Window> attributes,
 * registers every font and default element before building anything, and then builds the one
 * remaining element recursively as the root. Each error names the source and a line number worked
 * out from a byte offset.
 */
#include "client/framework/skin_builder.h"

#include <pugixml.hpp>

#include <algorithm>

#include "client/framework/skin_browser.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/framework/skin_list.h"
#include "client/framework/skin_names.h"
#include "platform/file_io.h"

namespace SkinUI {
namespace {

// 4u << 20 is 4,194,304 bytes; the bounded read refuses a larger skin file.
constexpr std::uint64_t kMaxSkinBytes = 4u << 20;
// The root control is built at depth 0, so nesting may reach depth 64 and a control at depth 65
// fails.
constexpr int kMaxDepth = 64;
constexpr int kMaxWindowSide = 16384;

// Builder keeps text_ as a view and custom_ as a reference, so the text and the factory passed in
// must outlive Run.
class Builder {
 public:
  Builder(CSkinManager& manager, std::string_view text, std::string source,
          const ControlFactory& custom)
      : manager_(manager), text_(text), source_(std::move(source)), custom_(custom) {}

  platform::Result<SkinWindowInfo> Run() {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8);
    // pugixml reports the byte offset of the failure, and LineOf turns it into a line number for
    // the message.
    if (!parsed) {
      return platform::Error{source_ + ":" + std::to_string(LineOf(parsed.offset)) +
                                 ": malformed XML: " + parsed.description(),
                             0};
    }
    pugi::xml_node window = doc.document_element();
    // A document with no element has an empty document element whose name is empty, so it fails
    // here too.
    if (std::string_view(window.name()) != kTagWindow) {
      return Fail(window, "the root element must be <" + std::string(kTagWindow) + ">");
    }
    SkinWindowInfo info;
    if (Status status = ReadWindow(window, info); !status) return status.error();
    // Fonts and defaults first, wherever they stand, so every control can use them.
    pugi::xml_node rootNode;
    // Any element other than a font or a default becomes the root; a second such element is an
    // error, even when more fonts come after it.
    for (pugi::xml_node child : window.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view tag = child.name();
      Status status;
      if (tag == kTagFont)
        status = ReadFont(child);
      else if (tag == kTagDefault)
        status = ReadDefault(child);
      else if (rootNode)
        status = Fail(child, "a window holds a single root control");
      else
        rootNode = child;
      if (!status) return status.error();
    }
    if (!rootNode) return Fail(window, "the window holds no control");
    // Building starts only after the loop, so a <Font> or <Default> placed after the root control
    // still applies to it.
    auto root = Build(rootNode, nullptr, 0);
    if (!root) return root.error();
    // This is reached only when every control has built; until then the manager keeps the null
    // root set by the caller.
    manager_.SetRoot(std::move(*root));
    return info;
  }

 private:
  size_t LineOf(std::ptrdiff_t offset) const {
    size_t end = std::min(text_.size(), static_cast<size_t>(std::max<std::ptrdiff_t>(0, offset)));
    return 1 + static_cast<size_t>(std::count(
                   text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  }

  // The message takes the form "source:line: <tag>: message" with code 0, and the line comes from
  // the node's position in the text.
  platform::Error Fail(const pugi::xml_node& node, const std::string& message) const {
    return platform::Error{source_ + ":" + std::to_string(LineOf(node.offset_debug())) + ": <" +
                               node.name() + ">: " + message,
                           0};
  }

  // Every attribute must be known; the first unknown attribute or malformed value stops reading
  // and is reported.
  Status ReadWindow(const pugi::xml_node& node, SkinWindowInfo& info) {
    for (pugi::xml_attribute attr : node.attributes()) {
      std::string_view name = attr.name();
      std::string_view value = attr.value();
      platform::Error error;
      bool ok = true;
      // Each side of either size may be 0 through 16384; a side of 16385 or a negative side is
      // malformed. A size that fails to parse sets ok to false before anything is dereferenced.
      if (name == "size" || name == "mininfo") {
        auto size = ParseSize(value);
        ok = size && size->cx >= 0 && size->cy >= 0 && size->cx <= kMaxWindowSide &&
             size->cy <= kMaxWindowSide;
        if (ok) (name == "size" ? info.size : info.minSize) = *size;
      } else if (name == "caption") {
        auto rect = ParseRect(value);
        ok = rect.ok();
        if (ok) info.caption = *rect;
      } else if (name == "roundcorner") {
        auto number = ParseInt(value);
        ok = number && *number >= 0;
        if (ok) info.roundCorner = *number;
      } else if (name == "bkcolor") {
        auto color = ParseColor(value);
        ok = color.ok();
        if (ok) info.bkColor = *color;
      } else {
        return Fail(node, "unknown attribute '" + std::string(name) + "'");
      }
      if (!ok)
        return Fail(node,
                    "malformed value '" + std::string(value) + "' of '" + std::string(name) + "'");
    }
    return {};
  }

  // Name and size are checked on their own, and every other attribute must be one of four flags.
  // Nothing reaches the manager until all the attributes have passed.
  Status ReadFont(const pugi::xml_node& node) {
    SkinFont font;
    bool makeDefault = false;
    for (pugi::xml_attribute attr : node.attributes()) {
      std::string_view name = attr.name();
      std::string_view value = attr.value();
      if (name == "name") {
        font.family = value;
        // A name attribute that is present but empty is refused; a font with no name attribute
        // keeps SkinFont's default family.
        if (font.family.empty()) return Fail(node, "empty font name");
        continue;
      }
      if (name == "size") {
        auto size = ParseInt(value);
        // Accepts sizes from 1 through 512.
        if (!size || *size <= 0 || *size > 512)
          return Fail(node, "malformed font size '" + std::string(value) + "'");
        font.size = *size;
        continue;
      }
      // The value is parsed before the name is checked, but an unknown name is reported first, so
      // a bad value under an unknown name still reads as unknown.
      auto flag = ParseBool(value);
      bool* target = name == "bold"        ? &font.bold
                     : name == "italic"    ? &font.italic
                     : name == "underline" ? &font.underline
                     : name == "default"   ? &makeDefault
                                           : nullptr;
      if (!target) return Fail(node, "unknown attribute '" + std::string(name) + "'");
      if (!flag) return Fail(node, flag.error().message);
      *target = *flag;
    }
    manager_.AddFont(font, makeDefault);
    return {};
  }

  // The control kind is not checked against the known tags here; the stored list is looked up by
  // tag as each control is built.
  Status ReadDefault(const pugi::xml_node& node) {
    std::string control = node.attribute("control").value();
    if (control.empty()) return Fail(node, "a default names its control kind in 'control'");
    AttributeList list;
    for (pugi::xml_attribute attr : node.attributes()) {
      // All attributes except 'control' are kept in document order without checking. A bad one
      // shows up as a 'default' error on the first control of that kind.
      if (std::string_view(attr.name()) != "control") list.emplace_back(attr.name(), attr.value());
    }
    manager_.SetDefaultAttributes(std::move(control), std::move(list));
    return {};
  }

  platform::Result<std::unique_ptr<CSkinControl>> Build(const pugi::xml_node& node,
                                                        CSkinControl* parent, int depth) {
    // Depth grows by one for each nested control, which bounds recursion on deeply nested input.
    if (depth > kMaxDepth) return Fail(node, "controls nested too deeply");
    std::string_view tag = node.name();
    // A window's own factory is asked first; the built-in table decides only when that factory
    // returns nullptr.
    std::unique_ptr<CSkinControl> control = custom_ ? custom_(tag) : nullptr;
    if (!control) control = CreateBuiltinControl(tag);
    if (!control) return Fail(node, "unknown control tag");
    // The manager and the parent are attached before any attribute is set, so attribute handlers
    // can already reach the manager.
    control->SetManager(&manager_, parent);
    // Defaults for the tag are applied first and the element's own attributes after them, so an
    // attribute given in both places is set last from the element.
    if (const AttributeList* defaults = manager_.GetDefaultAttributes(tag)) {
      for (const auto& [name, value] : *defaults) {
        if (Status status = control->SetAttribute(name, value); !status) {
          return Fail(node, "default " + status.error().message);
        }
      }
    }
    for (pugi::xml_attribute attr : node.attributes()) {
      if (Status status = control->SetAttribute(attr.name(), attr.value()); !status) {
        return Fail(node, status.error().message);
      }
    }
    // dynamic_cast yields nullptr for controls of other types, and that decides below whether
    // children are allowed.
    auto* container = dynamic_cast<CSkinContainer*>(control.get());
    auto* combo = dynamic_cast<CSkinCombo*>(control.get());
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      // For a combo, each <Item> child becomes a list entry, and 'text' is its only allowed
      // attribute; a missing text gives an empty entry.
      if (combo && std::string_view(child.name()) == kTagItem) {
        for (pugi::xml_attribute attr : child.attributes()) {
          if (std::string_view(attr.name()) != "text") {
            return Fail(child, "unknown attribute '" + std::string(attr.name()) + "'");
          }
        }
        combo->AddItem(platform::Utf8ToWide(child.attribute("text").value()));
        continue;
      }
      // Any other element child needs a container, so a leaf control that has one fails at the
      // child's line.
      if (!container) return Fail(child, "<" + std::string(tag) + "> cannot hold controls");
      auto built = Build(child, container, depth + 1);
      // An error from deep in the tree is passed up unchanged, so the message keeps the line of
      // the failing descendant.
      if (!built) return built.error();
      container->Add(std::move(*built));
    }
    return control;
  }

  CSkinManager& manager_;
  std::string_view text_;
  std::string source_;
  const ControlFactory& custom_;
};

}  // namespace

// Tags are compared exactly, so case matters; any other tag yields nullptr, which Build reports as
// an unknown control tag.
std::unique_ptr<CSkinControl> CreateBuiltinControl(std::string_view tag) {
  if (tag == kTagControl) return std::make_unique<CSkinControl>();
  if (tag == kTagContainer) return std::make_unique<CSkinContainer>();
  if (tag == kTagVerticalLayout) return std::make_unique<CSkinVerticalLayout>();
  if (tag == kTagHorizontalLayout) return std::make_unique<CSkinHorizontalLayout>();
  if (tag == kTagTabLayout) return std::make_unique<CSkinTabLayout>();
  if (tag == kTagLabel) return std::make_unique<CSkinLabel>();
  if (tag == kTagText) return std::make_unique<CSkinText>();
  if (tag == kTagButton) return std::make_unique<CSkinButton>();
  if (tag == kTagOption) return std::make_unique<CSkinOption>();
  if (tag == kTagCheckBox) return std::make_unique<CSkinCheckBox>();
  if (tag == kTagEdit) return std::make_unique<CSkinEdit>();
  if (tag == kTagCombo) return std::make_unique<CSkinCombo>();
  if (tag == kTagProgress) return std::make_unique<CSkinProgress>();
  if (tag == kTagSlider) return std::make_unique<CSkinSlider>();
  if (tag == kTagWebBrowser) return std::make_unique<CSkinBrowser>();
  if (tag == kTagList) return std::make_unique<CSkinList>();
  if (tag == kTagListHeader) return std::make_unique<CSkinListHeader>();
  if (tag == kTagListHeaderItem) return std::make_unique<CSkinListHeaderItem>();
  if (tag == kTagListElement) return std::make_unique<CSkinListElement>();
  return nullptr;
}

platform::Result<SkinWindowInfo> LoadSkinFromText(CSkinManager& manager, std::string_view xml,
                                                  const std::string& sourceName,
                                                  const ControlFactory& custom) {
  // Clearing the root before parsing means a failed load never leaves the tree of an earlier skin
  // in place.
  manager.SetRoot(nullptr);
  return Builder(manager, xml, sourceName, custom).Run();
}

platform::Result<SkinWindowInfo> LoadSkin(CSkinManager& manager, const std::string& skinFile,
                                          const ControlFactory& custom) {
  manager.SetRoot(nullptr);
  std::filesystem::path relative(skinFile);
  // An empty name, an absolute path or any '..' component is refused before the disk is touched,
  // which keeps the read inside GetSkinFolder().
  if (skinFile.empty() || relative.is_absolute() ||
      std::find(relative.begin(), relative.end(), "..") != relative.end()) {
    return platform::Error{"skin file name '" + skinFile + "' is not inside the skin folder", 0};
  }
  auto text = platform::ReadFileBounded(manager.GetSkinFolder() / relative, kMaxSkinBytes);
  // A file error keeps the read's code, while parse and build errors use 0.
  if (!text)
    return platform::Error{"skin file '" + skinFile + "': " + text.error().message,
                           text.error().code};
  // The relative file name, not the full path, names the source in later error messages.
  return LoadSkinFromText(manager, *text, skinFile, custom);
}

}  // namespace SkinUI
