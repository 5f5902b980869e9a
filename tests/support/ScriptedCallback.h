#pragma once
// A remote procedure whose body the test gives: the other computer's side
// of a call, scripted (answers, wrong answers, a gate to hold a call).
#include <functional>
#include <utility>

#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Engine/ChannelCallback.h"

namespace hvtest {

class CScriptedCallback : public Transports::CChannelCallback {
public:
    explicit CScriptedCallback(std::function<void(Transports::CCallbackParams&)> body) : m_Body(std::move(body)) {}
    void Invoke(Transports::CCallbackParams& params) override { m_Body(params); }

private:
    std::function<void(Transports::CCallbackParams&)> m_Body;
};

}  // namespace hvtest
