#include "dxtrade/messages.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "dxtrade/body_readers.hpp"

namespace quorvex::dxtrade {

namespace {

using detail::invalid_type;
using detail::Json;
using detail::record_cost;

// Builds the parsed value like the library's own DOM parser, and additionally refuses a named
// envelope member given twice. Keeps the reader's error message.
class EnvelopeSax : public json::DomBuildingSax {
 public:
  using DomBuildingSax::DomBuildingSax;

  bool start_object(std::size_t size) {
    ++m_depth;
    return DomBuildingSax::start_object(size);
  }
  bool key(std::string& name) {
    if (m_depth == 1 && !note_top_level_member(name)) {
      return false;
    }
    return DomBuildingSax::key(name);
  }
  bool end_object() {
    --m_depth;
    return DomBuildingSax::end_object();
  }
  bool start_array(std::size_t size) {
    ++m_depth;
    return DomBuildingSax::start_array(size);
  }
  bool end_array() {
    --m_depth;
    return DomBuildingSax::end_array();
  }

 private:
  bool note_top_level_member(const std::string& name) {
    static constexpr std::string_view k_named[] = {"type", "accountId", "body"};
    for (std::size_t i = 0; i < std::size(k_named); ++i) {
      if (name == k_named[i]) {
        if (m_seen[i]) {
          return refuse_duplicate(name);
        }
        m_seen[i] = true;
      }
    }
    return true;
  }

  std::size_t m_depth = 0;
  bool m_seen[3] = {false, false, false};
};

// Disposes of a parsed value when the scope ends.
class Disposal {
 public:
  explicit Disposal(Json& value) : m_value(value) {}
  Disposal(const Disposal&) = delete;
  Disposal& operator=(const Disposal&) = delete;
  ~Disposal() { json::dispose(m_value); }

 private:
  Json& m_value;
};

}  // namespace

WsEnvelope::WsEnvelope(std::unique_ptr<Parsed> parsed) : m_parsed(std::move(parsed)) {}
WsEnvelope::WsEnvelope(WsEnvelope&& other) noexcept = default;
WsEnvelope& WsEnvelope::operator=(WsEnvelope&& other) noexcept = default;
WsEnvelope::~WsEnvelope() = default;

const std::string& WsEnvelope::type() const { return m_parsed->type; }

std::string WsEnvelope::account_id_json() const { return json::compact(m_parsed->account_id); }

std::expected<WsEnvelope, std::string> WsEnvelope::parse(std::string_view text) {
  return parse(text, message_memory_bound(text.size()));
}

std::expected<WsEnvelope, std::string> WsEnvelope::parse(std::string_view text,
                                                         std::size_t memory_bound) {
  Json root;
  // Whatever stays in the root (all of it, when reading fails) goes without growing first.
  const Disposal disposal{root};
  // A body may nest as deep as any value; the envelope's own object comes on top.
  EnvelopeSax sax(root, json::DomBuildingSax::k_max_depth + 1, memory_bound);
  if (!Json::sax_parse(text, &sax, Json::input_format_t::json, true)) {
    return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  // The members are moved out of the parsed root: a body can be large.
  Json* type = nullptr;
  Json* account_id = nullptr;
  Json* body = nullptr;
  if (root.is_object()) {
    const auto member = [&root](const char* name) -> Json* {
      const auto found = root.find(name);
      return found == root.end() ? nullptr : &*found;
    };
    type = member("type");
    account_id = member("accountId");
    body = member("body");
  } else if (root.is_array()) {
    if (root.size() > 3) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct WsEnvelope with 3 elements", root.size()));
    }
    Json* slots[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < root.size(); ++i) {
      slots[i] = &root[i];
    }
    type = slots[0];
    account_id = slots[1];
    body = slots[2];
  } else {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct WsEnvelope", root.type_name()));
  }
  if (type == nullptr) {
    return std::unexpected(std::string("missing field `type`"));
  }
  if (!type->is_string()) {
    return std::unexpected(invalid_type(*type, "a string", "type"));
  }
  // The records the body becomes are built while its document is still held.
  const std::size_t records =
      body != nullptr ? record_cost(type->get_ref<const std::string&>(), *body) : 0;
  if (records > memory_bound - std::min(memory_bound, sax.estimate())) {
    return std::unexpected(std::string(json::k_over_memory_bound));
  }
  auto parsed = std::make_unique<Parsed>();
  parsed->type = std::move(type->get_ref<std::string&>());
  if (account_id != nullptr) {
    parsed->account_id = std::move(*account_id);
  }
  if (body != nullptr) {
    parsed->body = std::move(*body);
  }
  return WsEnvelope(std::move(parsed));
}

}  // namespace quorvex::dxtrade
