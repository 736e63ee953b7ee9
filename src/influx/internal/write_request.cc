#include "influx/internal/write_request.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vcharvest::influx::internal {
namespace {

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using Parameter = std::pair<std::string, std::string>;

std::vector<Parameter> ParseQuery(std::string_view raw_query) {
  std::vector<Parameter> parameters;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view piece = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      parameters.emplace_back(FormDecode(piece), std::string());
    } else {
      parameters.emplace_back(FormDecode(piece.substr(0, eq)), FormDecode(piece.substr(eq + 1)));
    }
  }
  return parameters;
}

}  // namespace

std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string WriteQuery(std::string_view raw_query, const WriteParameters& parameters) {
  const Parameter kSet[] = {
      {"db", std::string(parameters.database)},
      {"rp", std::string(parameters.retention_policy)},
      {"precision", std::string(parameters.precision)},
      {"consistency", std::string(parameters.consistency)},
  };
  std::vector<Parameter> all = ParseQuery(raw_query);
  std::erase_if(all, [&](const Parameter& p) {
    return std::any_of(std::begin(kSet), std::end(kSet), [&](const Parameter& set) { return set.first == p.first; });
  });
  all.insert(all.end(), std::begin(kSet), std::end(kSet));
  std::stable_sort(all.begin(), all.end(), [](const Parameter& a, const Parameter& b) { return a.first < b.first; });

  std::string query;
  for (const auto& [name, value] : all) {
    if (!query.empty()) query.push_back('&');
    query.append(FormEncode(name)).append("=").append(FormEncode(value));
  }
  return query;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).append(":").append(password);
  return "Basic " + Base64(credentials);
}

}  // namespace vcharvest::influx::internal
