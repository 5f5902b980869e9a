#pragma once
// CLazyWidget<T>: a widget member that is made at its first use.
//
// Some controls are costly to make (the first item view of a process sets up
// Qt's item-view machinery, several milliseconds) and a page that holds one
// may never be opened in a run. A page keeps such a control as a
// CLazyWidget and reaches it with `->` or `*`: the control is made, without
// a parent, the first time it is reached (on the user-interface thread, like
// every widget), and destroyed where a plain member would be.
#include <memory>

namespace UILib {

template <typename T>
class CLazyWidget {
public:
    CLazyWidget() = default;
    CLazyWidget(const CLazyWidget&) = delete;
    CLazyWidget& operator=(const CLazyWidget&) = delete;

    T& Get() {
        if (!m_widget) m_widget = std::make_unique<T>();
        return *m_widget;
    }
    T* operator->() { return &Get(); }
    T& operator*() { return Get(); }
    // Whether the control was made.
    bool IsMade() const { return m_widget != nullptr; }

private:
    std::unique_ptr<T> m_widget;
};

}  // namespace UILib
