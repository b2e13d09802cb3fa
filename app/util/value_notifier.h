#pragma once

#include <QObject>

#include <utility>

namespace kestrovan {

// A small observable value: listeners connect to `changed`, which fires only when the value really
// changes (or on every `publish`).
class ValueNotifierBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

template <typename T>
class ValueNotifier : public ValueNotifierBase {
public:
    explicit ValueNotifier(T initial = T{}, QObject* parent = nullptr)
        : ValueNotifierBase(parent), value_(std::move(initial)) {}

    const T& value() const { return value_; }

    // Stores the value and announces it when it differs from the present one.
    void setValue(T value) {
        if (value == value_) return;
        value_ = std::move(value);
        emit changed();
    }

    // Stores the value and announces it whatever it was.
    void publish(T value) {
        value_ = std::move(value);
        emit changed();
    }

private:
    T value_;
};

}  // namespace kestrovan
