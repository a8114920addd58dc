#pragma once

// The host's side of the bridge conversation with one web view, apart from
// the engine's types so that its rules can be tested on their own.
//
// The isolated world posts everything the page asks at once as one text: a
// first line naming the page (a key the world picks at random when the
// document starts), then lines "<id>:<JSON text>". The host holds the reply
// of the newest post until answers are ready and sends them together in it:
// a first line with the number of calls still running, then one line
// "<id>:<answer>" per answer, the answer being {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. While calls are running and the world has no
// post out, it posts its key alone so that the host has a reply to answer
// with. So answers that come ready together cost one message to the page,
// and no answer waits for a slower one.
//
// Main thread only.

#include "support/json.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmor::framework {

class BridgeSession {
public:
    // Sends the text as the reply of one post; called at most once.
    using Reply = std::function<void(const std::string& text)>;

    // A post from the page named key. Another key is another page (the view
    // loaded a new document): the reply held for the old one goes back with
    // what is ready, and answers of the old page's calls, when they come,
    // are dropped: their ids mean nothing to the new page.
    void begin(std::string_view key);

    // The reply of the newest post is held until there is something to say;
    // one held before goes back now, with what is ready (maybe nothing), so
    // that the page has at most one reply waiting.
    void hold(Reply reply);

    // A call of the current page starts; its answer() carries generation().
    void started() { ++m_running; }
    std::uint64_t generation() const { return m_generation; }
    void answer(std::uint64_t generation, std::string_view id, bool ok, const Json& value);

    // Sends the held reply when there are answers to deliver, or when no
    // call is running any more (nothing else would ever answer it).
    void settle();

    bool holds_reply() const { return static_cast<bool>(m_reply); }

private:
    void flush();

    std::string m_key;
    std::uint64_t m_generation = 0;
    Reply m_reply;
    std::string m_ready;  // answer lines, separated by line breaks
    std::size_t m_running = 0;
};

}  // namespace velmor::framework
