/*
 * Collects finished answers as text lines and sends them through the one reply held, headed by the
 * count of running calls. Both begin() and hold() flush a reply still held before they replace any
 * state. answer() only stores; settle() decides whether to send.
 */
#include "framework/bridge_session.hpp"

#include <utility>

namespace velmor::framework {

void BridgeSession::begin(std::string_view key) {
    if (key == m_key)
        return;
    flush();
    m_key = std::string(key);
    ++m_generation;
    m_ready.clear();
    m_running = 0;
}

void BridgeSession::hold(Reply reply) {
    flush();
    m_reply = std::move(reply);
}

void BridgeSession::answer(std::uint64_t generation, std::string_view id, bool ok, const Json& value) {
    if (generation != m_generation)
        return;
    if (m_running > 0)
        --m_running;
    if (!m_ready.empty())
        m_ready += '\n';
    m_ready += id;
    m_ready += ok ? R"(:{"ok":true,"value":)" : R"(:{"ok":false,"error":)";
    m_ready += write_json_compact(value);
    m_ready += '}';
}

void BridgeSession::settle() {
    if (m_reply && (!m_ready.empty() || m_running == 0))
        flush();
}

void BridgeSession::flush() {
    if (!m_reply)
        return;
    // Two calls running and call 7 answered with true give "1", a line break, then
    // 7:{"ok":true,"value":true}.
    std::string text = std::to_string(m_running);
    if (!m_ready.empty()) {
        text += '\n';
        text += m_ready;
        m_ready.clear();
    }
    // Taken out first: the reply may be replaced while it is being sent.
    Reply reply = std::exchange(m_reply, nullptr);
    reply(text);
}

}  // namespace velmor::framework
