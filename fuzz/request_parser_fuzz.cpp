// The proxy's request reading with hostile bytes: Beast's parser under the proxy's limits (head
// cap, body streamed into a small piece), then the hooks' record of the head for both kinds of
// connection, and the server-sent-event splitter over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mitm/message.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(boost::none);
  parser.eager(true);
  char piece[512];
  boost::beast::error_code ec;
  std::string_view rest = input;
  bool headDone = false;
  while (!rest.empty()) {
    if (parser.is_header_done()) {
      parser.get().body().data = piece;
      parser.get().body().size = sizeof piece;
    }
    const size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec && ec != http::error::need_more) break;
    if (parser.is_header_done() && !headDone) {
      headDone = true;
      using corvane::mitm::Destination;
      (void)corvane::mitm::RecordRequest(parser.get().base(), Destination{});
      (void)corvane::mitm::RecordRequest(
          parser.get().base(),
          Destination{.tunnel = true, .tls = true, .host = "api.openai.com", .port = "443"});
      (void)corvane::mitm::UpstreamHead(parser.get().base(), "/",
                                        corvane::mitm::IsUpgrade(parser.get().base()));
      (void)corvane::mitm::SplitConnectTarget(parser.get().target());
    }
    if (used == 0 || parser.is_done()) break;
    rest.remove_prefix(used);
  }
  corvane::mitm::SSESplitter splitter;
  std::vector<corvane::mitm::SSEEvent> events;
  splitter.Feed(input, events);
  return 0;
}
