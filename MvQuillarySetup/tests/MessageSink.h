#pragma once

#include "msg/MsgUtil.h"

#include <vector>

// Receives every message for the user while it lives and answers each with
// the next of its scripted answers (the last one repeats; 1 when none).
class MessageSink {
public:
    struct Received {
        unsigned id;
        UserMessage message;
    };
    explicit MessageSink(std::vector<int> answers = {}) : m_answers(std::move(answers))
    {
        MsgUtil::SetUserMessageCallback(this, &MessageSink::receive);
    }
    ~MessageSink() { MsgUtil::SetUserMessageCallback(nullptr, nullptr); }
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    const std::vector<Received>& received() const { return m_received; }
    std::wstring lastText() const { return m_received.empty() ? std::wstring() : m_received.back().message.text; }

private:
    static int receive(void* context, unsigned id, UserMessage* message)
    {
        auto* self = static_cast<MessageSink*>(context);
        self->m_received.push_back({id, *message});
        if (self->m_answers.empty()) return 1;
        const size_t i = std::min(self->m_next++, self->m_answers.size() - 1);
        return self->m_answers[i];
    }
    std::vector<int> m_answers;
    size_t m_next = 0;
    std::vector<Received> m_received;
};
