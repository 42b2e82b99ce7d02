// One HTTP connection to the viewer: answers GET for the page's files, those
// of the hub's owner and, in replay mode, the recording; hands a WebSocket
// upgrade of the stream path to a ViewerSocket. Requests are small and
// bounded in size and time; nothing in them reaches the simulation.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>

class ViewerHub;
struct ServedFile;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  static constexpr unsigned kHeaderLimit = 8 * 1024;
  static constexpr unsigned kBodyLimit = 1024;
  // A request's header must arrive within this time; slow senders hold a
  // place for no longer.
  static constexpr int kHeaderSeconds = 5;
  static constexpr int kRequestSeconds = 15;

  // `hub->httpOpened()` has been counted for this connection.
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ViewerHub> hub);
  ~HttpSession();

  void start();
  // Ends the connection; a request being read or answered is abandoned.
  void close() { shutdown(); }
  // Ends the connection to make room for a new one: its place is free at
  // once.
  void evict();
  bool reading() const { return reading_; }
  std::chrono::steady_clock::time_point readingSince() const { return readingSince_; }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void readRequest();
  // Whether the request's Host names this server (see allowedHost).
  bool allowedHost(const Request& request) const;
  void onRequest(boost::beast::error_code error);
  void upgrade(Request request);
  void answer(const Request& request);
  void sendText(const Request& request, boost::beast::http::status status,
                const std::string& contentType, std::string body);
  void sendRecording(const Request& request);
  // A file of the hub's owner (ViewerHub::servedFile).
  void sendServed(const Request& request, const ServedFile& file);
  template <typename Response>
  void send(std::shared_ptr<Response> response, std::chrono::seconds timeout);
  void shutdown();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ViewerHub> hub_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  bool reading_ = false;
  std::chrono::steady_clock::time_point readingSince_;
  bool counted_ = true;  // holds one of the hub's HTTP places
};
