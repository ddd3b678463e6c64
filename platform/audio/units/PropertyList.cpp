#include "platform/audio/units/PropertyList.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/foundation/LoadableModule.h"
#include "platform/foundation/RegularFile.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// libxml2 is loaded when the first property list is read, not at start: it
// and the ICU libraries it brings cost every program a few milliseconds of
// relocation and page faults, and most never read a preset. Its headers
// give the types; the functions come from the loaded library.
struct XML {
  decltype(&xmlNewParserCtxt) newParserCtxt = nullptr;
  decltype(&xmlFreeParserCtxt) freeParserCtxt = nullptr;
  decltype(&xmlCtxtReadMemory) ctxtReadMemory = nullptr;
  decltype(&xmlFreeDoc) freeDoc = nullptr;
  decltype(&xmlDocGetRootElement) docGetRootElement = nullptr;
  decltype(&xmlNodeGetContent) nodeGetContent = nullptr;
  decltype(&xmlStopParser) stopParser = nullptr;
  decltype(&xmlFreeEnumeration) freeEnumeration = nullptr;
  xmlFreeFunc* free = nullptr;  // the library's xmlFree, as xmlMemSetup sets it
};

// nullptr, logged once, when libxml2 cannot be loaded: every list is then
// refused as unreadable.
const XML* xml() {
  static const XML* const loaded = []() -> const XML* {
    static XML x;
    void* library = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
    std::string missing;
    auto resolve = [&](const char* name, auto& function) {
      foundation::resolveSymbol(library, name, function, missing);
    };
    resolve("xmlNewParserCtxt", x.newParserCtxt);
    resolve("xmlFreeParserCtxt", x.freeParserCtxt);
    resolve("xmlCtxtReadMemory", x.ctxtReadMemory);
    resolve("xmlFreeDoc", x.freeDoc);
    resolve("xmlDocGetRootElement", x.docGetRootElement);
    resolve("xmlNodeGetContent", x.nodeGetContent);
    resolve("xmlStopParser", x.stopParser);
    resolve("xmlFreeEnumeration", x.freeEnumeration);
    resolve("xmlFree", x.free);
    if (missing.empty()) return &x;
    static const log::Logger logger("com.apple.avfaudio", "AVAudioUnitSampler");
    logger.error(library ? "libxml2.so.2 lacks" + missing
                         : std::string("property lists need libxml2.so.2: ") + dlerror());
    return nullptr;
  }();
  return loaded;
}

constexpr std::uintmax_t maximumBytes = 16u << 20;
// Deeper nesting than any preset has would only exhaust the stack.
constexpr int maximumDepth = 64;

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string textOf(const xmlNode* node) {
  xmlChar* content = xml()->nodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  if (content) (*xml()->free)(content);
  return text;
}

std::optional<double> numberOf(const std::string& text) {
  std::string trimmed = text;
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  double value = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, error] = std::from_chars(trimmed.data(), end, value);
  if (error != std::errc() || ptr != end) {
    // The platform writes not-a-number and infinities as words.
    if (trimmed == "nan") return NAN;
    if (trimmed == "inf" || trimmed == "+infinity") return INFINITY;
    if (trimmed == "-inf" || trimmed == "-infinity") return -INFINITY;
    return std::nullopt;
  }
  return value;
}

// A property list carries at most the public document type line: any
// declaration of the document's own (an entity above all, which a few bytes
// can make expand to gigabytes when its references are read) refuses it.
// The parse stops at the first declaration, before anything is expanded.
thread_local bool* declarationSeen = nullptr;

void refuse(void* context) {
  if (declarationSeen) *declarationSeen = true;
  xml()->stopParser(static_cast<xmlParserCtxtPtr>(context));
}

void refuseDeclarations(xmlSAXHandler& sax) {
  sax.entityDecl = [](void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                      xmlChar*) { refuse(context); };
  sax.unparsedEntityDecl = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                              const xmlChar*) { refuse(context); };
  sax.notationDecl = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuse(context);
  };
  sax.elementDecl = [](void* context, const xmlChar*, int, xmlElementContentPtr) {
    refuse(context);
  };
  // The handler owns the enumeration it is given.
  sax.attributeDecl = [](void* context, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                         xmlEnumerationPtr values) {
    xml()->freeEnumeration(values);
    refuse(context);
  };
}

// No internal subset with anything in it, no external subset read, and a
// document type (when there is one) of plist.
bool plainDocumentType(const xmlDoc& document) {
  if (document.extSubset != nullptr) return false;
  const xmlDtd* type = document.intSubset;
  if (type == nullptr) return true;
  return type->children == nullptr && type->entities == nullptr && type->pentities == nullptr &&
         type->name != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(type->name), "plist") == 0;
}

}  // namespace

struct PropertyListBuilder {
  static std::optional<PropertyList> build(const xmlNode* node, int depth) {
    if (depth > maximumDepth) return std::nullopt;
    PropertyList value;
    if (named(node, "dict")) {
      value.kind_ = PropertyList::Kind::dict;
      std::optional<std::string> key;
      for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (named(child, "key")) {
          if (key) return std::nullopt;
          key = textOf(child);
          continue;
        }
        if (!key) return std::nullopt;
        auto entry = build(child, depth + 1);
        if (!entry) return std::nullopt;
        value.entries_.emplace_back(std::move(*key), std::move(*entry));
        key.reset();
      }
      if (key) return std::nullopt;
    } else if (named(node, "array")) {
      value.kind_ = PropertyList::Kind::array;
      for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        auto item = build(child, depth + 1);
        if (!item) return std::nullopt;
        value.items_.push_back(std::move(*item));
      }
    } else if (named(node, "string") || named(node, "date")) {
      value.kind_ = PropertyList::Kind::string;
      value.text_ = textOf(node);
    } else if (named(node, "data")) {
      value.kind_ = PropertyList::Kind::data;
      value.text_ = textOf(node);
    } else if (named(node, "integer") || named(node, "real")) {
      value.kind_ = PropertyList::Kind::number;
      auto number = numberOf(textOf(node));
      if (!number) return std::nullopt;
      value.number_ = *number;
    } else if (named(node, "true") || named(node, "false")) {
      value.kind_ = PropertyList::Kind::boolean;
      value.number_ = named(node, "true") ? 1 : 0;
    } else {
      return std::nullopt;
    }
    return value;
  }
};

std::optional<PropertyList> PropertyList::read(const std::string& path) {
  // Opened once, without waiting, and judged on what was opened: a path that
  // came to name a FIFO after a look at it would otherwise hang the read.
  auto contents = foundation::readRegularFile(path, maximumBytes);
  if (!contents.bytes) return std::nullopt;
  return parse(*contents.bytes);
}

std::optional<PropertyList> PropertyList::parse(const std::string& text) {
  if (text.size() > maximumBytes) return std::nullopt;
  const XML* x = xml();
  if (x == nullptr) return std::nullopt;
  std::unique_ptr<xmlParserCtxt, decltype(x->freeParserCtxt)> context(x->newParserCtxt(),
                                                                      x->freeParserCtxt);
  if (!context || !context->sax) return std::nullopt;
  refuseDeclarations(*context->sax);
  bool declared = false;
  declarationSeen = &declared;
  // No entity substitution, no network, the parser's size limits kept, and
  // no DTD loaded: nothing beyond the text itself is read or expanded.
  std::unique_ptr<xmlDoc, decltype(x->freeDoc)> document(
      x->ctxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                        "preset.plist", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      x->freeDoc);
  declarationSeen = nullptr;
  if (!document || declared || !context->wellFormed || !plainDocumentType(*document))
    return std::nullopt;
  const xmlNode* root = x->docGetRootElement(document.get());
  if (root == nullptr || !named(root, "plist")) return std::nullopt;
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return PropertyListBuilder::build(child, 0);
  }
  return std::nullopt;
}

const PropertyList* PropertyList::find(const std::string& key) const {
  for (const auto& [name, value] : entries_)
    if (name == key) return &value;
  return nullptr;
}

}  // namespace platform::audio
