/*
 * Declares one factory function for each channel, so callers can create a notifier without seeing
 * its concrete class. Each returns a std::unique_ptr, which makes the caller the owner, and takes
 * the channel's JSON parameters, a log sink and the shared services by reference. onepush()
 * additionally needs a name and a `require_content` flag.
 */
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

// Forward declarations are enough to declare these functions. Code that destroys a returned
// pointer needs the full definition of Notifier, since std::unique_ptr deletes through it.
class LogSink;
class Notifier;
struct NotifierServices;

// The channel implementations, each built from its parameters; a constructor that refuses its
// parameters throws std::invalid_argument.
namespace channels {
using Params = nlohmann::json;
std::unique_ptr<Notifier> kook(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> lark(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> meow(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> onebot(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> gocqhttp(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> serverchan3(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> telegram(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> wechatworkapp(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> wechatworkbot(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> smtp(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> matrix(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> webhook(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> custom(const Params&, LogSink&, const NotifierServices&);
std::unique_ptr<Notifier> onepush(const std::string& name, const Params&, LogSink&, const NotifierServices&,
                                  bool require_content);
}  // namespace channels

}  // namespace kv
