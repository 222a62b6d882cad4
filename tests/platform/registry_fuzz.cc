// libFuzzer target for registry hive files: any bytes parse without a crash, writing the hive
// back is stable (a second parse and write change nothing), every key and value found before the
// rewrite is found after it, and edits read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry_store.h"

namespace {

using platform::HiveDocument;
using platform::HiveValue;
using platform::KeyPath;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Visits every key below `key` (depth-first), at most `budget` of them.
template <class F>
void ForEachKey(const HiveDocument& doc, const KeyPath& key, int& budget, F&& visit) {
  for (const auto& name : doc.SubKeyNames(key)) {
    if (--budget < 0) return;
    KeyPath child = key;
    child.push_back(name);
    visit(child);
    ForEachKey(doc, child, budget, visit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  HiveDocument doc = HiveDocument::Parse(bytes);
  const std::string once = doc.Serialize();
  const HiveDocument again = HiveDocument::Parse(once);
  Check(again.Serialize() == once);

  int budget = 256;
  ForEachKey(doc, KeyPath{}, budget, [&](const KeyPath& key) {
    Check(again.KeyExists(key));
    for (const auto& name : doc.ValueNames(key)) {
      const HiveValue* before = doc.FindValue(key, name);
      const HiveValue* after = again.FindValue(key, name);
      Check(before != nullptr && after != nullptr);
      Check(before->type == after->type && before->text == after->text &&
            before->dword == after->dword);
    }
  });

  const KeyPath key{u"Software", u"Fuzz"};
  HiveValue value;
  value.name = u"Path";
  value.text = u"/opt/歌曲 \"x\"\r\n";
  Check(doc.SetValue(key, value));
  const HiveDocument edited = HiveDocument::Parse(doc.Serialize());
  const HiveValue* found = edited.FindValue({u"SOFTWARE", u"fuzz"}, u"path");
  Check(found != nullptr && found->text == value.text);
  return 0;
}
