#pragma once
// Answers the application's modal dialogs in a page test: `act` runs on
// every modal dialog of type T that shows while the object lives (looked for
// every 5 ms by the user-interface thread's own timer).
//
//   ModalAnswer<HVShare::COptionsDialog> answer([](HVShare::COptionsDialog& d) { d.SendCommand(Win32::IDOK); });
//   button->click();
//   EXPECT_EQ(answer.Seen, 1);
#include <functional>
#include <utility>

#include <QApplication>
#include <QTimer>

namespace pagetest {

template <class T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T&)> act) : m_Act(std::move(act)) {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            ++Seen;
            m_Act(*dialog);
        });
        m_Timer.start(5);
    }
    int Seen = 0;

private:
    std::function<void(T&)> m_Act;
    QTimer m_Timer;
};

}  // namespace pagetest
