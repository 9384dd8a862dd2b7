#pragma once
// A subscriber for tests: records every event it is given, with the text of
// text events copied while the call runs.

#include "EventPublisher.h"
#include "EventSubscriber.h"

#include <mutex>
#include <string>
#include <vector>

class EventRecorder : public EventSubscriber {
public:
    struct Seen {
        DownloadEvent event;
        std::wstring text;
    };
    EventRecorder() { EventPublisher::getInstance()->subscribe(this); }
    ~EventRecorder() override { EventPublisher::getInstance()->unsubscribe(this); }

    void notify(const DownloadEvent& event) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // A state change's value is a state, never a text, whatever its size.
        const bool text = event.kind != DownloadEventKind::stateChange && event.carriesText();
        m_seen.push_back({event, text ? std::wstring(event.text()) : std::wstring()});
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    // Texts of events of the kind, in order.
    std::vector<std::wstring> texts(int32_t kind) {
        std::vector<std::wstring> out;
        for (const Seen& s : seen())
            if (s.event.kind == kind && s.event.carriesText()) out.push_back(s.text);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};
