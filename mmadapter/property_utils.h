// Property utilities: fluent builders that create a device's host
// properties with getters, setters, limits, allowed values and value-to-text
// converters, and the actions that run them when the host reads or writes.
// Failures inside an action never leave it as exceptions: the property's
// error handler turns them into the host result.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mmadapter/host_kit.h"

namespace PropertyUtils {

// The host result under which a device registers the text of a failure.
inline constexpr int kReportedError = 10003;

class PropertyException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GetPropertyException : public PropertyException {
public:
    GetPropertyException() : PropertyException("Failed to get micromanager property value") {}
};

class SetPropertyException : public PropertyException {
public:
    SetPropertyException() : PropertyException("Failed to set micromanager property value") {}
    explicit SetPropertyException(const std::string& text) : PropertyException(text) {}
};

class StringConversionException : public std::runtime_error {
public:
    explicit StringConversionException(const std::string& detail)
        : std::runtime_error("String conversion failed : " + detail)
    {
    }
    int code() const { return 1; }
};

// Value-to-text table; the first pair matching wins in both directions.
template <class T>
class StringConverter {
public:
    void add(const std::string& text, T value) { pairs_.emplace_back(value, text); }

    std::string to_text(const T& value) const
    {
        for (const auto& [v, text] : pairs_) {
            if (v == value)
                return text;
        }
        throw StringConversionException("Failed to convert value to string!");
    }
    T to_value(const std::string& text) const
    {
        for (const auto& [v, t] : pairs_) {
            if (t == text)
                return v;
        }
        throw StringConversionException("Failed to convert '" + text + "' to value!");
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& pair : pairs_)
            out.push_back(pair.second);
        return out;
    }

private:
    std::vector<std::pair<T, std::string>> pairs_;
};

using ErrorHandler = std::function<int(const std::exception&)>;

namespace detail {

// How a value of each kind travels in and out of a host property.
inline bool store(MM::PropertyBase* p, int v) { return p->Set(long(v)); }
inline bool store(MM::PropertyBase* p, double v) { return p->Set(v); }
inline bool store(MM::PropertyBase* p, const std::string& v) { return p->Set(v.c_str()); }
inline bool load(MM::PropertyBase* p, int& v)
{
    long value = 0;
    if (!p->Get(value))
        return false;
    v = int32_t(value);
    return true;
}
inline bool load(MM::PropertyBase* p, double& v) { return p->Get(v); }
inline bool load(MM::PropertyBase* p, std::string& v) { return p->Get(v); }

// Any failure is handed to the handler; nothing leaves the action.
template <class T>
class ValueAction : public MM::ActionFunctor {
public:
    ValueAction(std::function<T()> getter, std::function<void(const T&)> setter, ErrorHandler handler)
        : getter_(std::move(getter)), setter_(std::move(setter)), handler_(std::move(handler))
    {
    }
    int Execute(MM::PropertyBase* property, MM::ActionType kind) override
    {
        try {
            if (kind == MM::BeforeGet && getter_) {
                if (!store(property, getter_()))
                    throw SetPropertyException();
            } else if (kind == MM::AfterSet && setter_) {
                T value{};
                if (!load(property, value))
                    throw GetPropertyException();
                setter_(value);
            }
            return DEVICE_OK;
        } catch (const std::exception& e) {
            return handler_(e);
        } catch (...) {
            return DEVICE_ERR;
        }
    }

private:
    std::function<T()> getter_;
    std::function<void(const T&)> setter_;
    ErrorHandler handler_;
};

}  // namespace detail

template <class T>
class GetterAction final : public detail::ValueAction<T> {
public:
    GetterAction(std::function<T()> getter, ErrorHandler handler)
        : detail::ValueAction<T>(std::move(getter), {}, std::move(handler))
    {
    }
};

template <class T>
class SetterAction final : public detail::ValueAction<T> {
public:
    SetterAction(std::function<void(const T&)> setter, ErrorHandler handler)
        : detail::ValueAction<T>({}, std::move(setter), std::move(handler))
    {
    }
};

template <class T>
class GetterSetterAction final : public detail::ValueAction<T> {
public:
    GetterSetterAction(std::function<T()> getter, std::function<void(const T&)> setter, ErrorHandler handler)
        : detail::ValueAction<T>(std::move(getter), std::move(setter), std::move(handler))
    {
    }
};

namespace detail {

// The action for a getter and a setter, either of which may be absent; none
// for neither. Without a handler a failure answers the kit's "Unknown error
// in the device".
template <class T>
MM::ActionFunctor* makeAction(std::function<T()> getter, std::function<void(const T&)> setter,
                              std::optional<ErrorHandler> handler)
{
    ErrorHandler h = handler ? *handler : ErrorHandler([](const std::exception&) { return DEVICE_ERR; });
    if (getter && setter)
        return new GetterSetterAction<T>(std::move(getter), std::move(setter), std::move(h));
    if (getter)
        return new GetterAction<T>(std::move(getter), std::move(h));
    if (setter)
        return new SetterAction<T>(std::move(setter), std::move(h));
    return nullptr;
}

template <class Device>
int addAllowedTexts(Device* device, const std::string& name, const std::vector<std::string>& values)
{
    for (const std::string& v : values)
        device->AddAllowedValue(name.c_str(), v.c_str());
    return DEVICE_OK;
}

}  // namespace detail

// What every builder holds. T: the value type of getters and setters;
// Builder: the concrete builder, which the chaining operations return.
template <class T, class Device, class Builder>
class PropertyBuilderCommon {
public:
    PropertyBuilderCommon(Device* device, std::string name) : device_(device), name_(std::move(name)) {}

    // A member of `object` (the camera wrapper), a member of the device, or
    // any callable.
    template <class Object, class Member>
    Builder& get_with(Object* object, Member member)
    {
        getter_ = [object, member] { return T((object->*member)()); };
        return self();
    }
    template <class F>
    Builder& get_with(F f)
    {
        if constexpr (std::is_member_function_pointer_v<F>)
            return get_with(device_, f);
        else
            getter_ = [f] { return T(f()); };
        return self();
    }
    template <class Object, class Member>
    Builder& set_with(Object* object, Member member)
    {
        setter_ = [object, member](const T& v) { (object->*member)(v); };
        return self();
    }
    template <class F>
    Builder& set_with(F f)
    {
        if constexpr (std::is_member_function_pointer_v<F>)
            return set_with(device_, f);
        else
            setter_ = [f](const T& v) { f(v); };
        return self();
    }
    template <class Member>
    Builder& handle_error_with(Member member)
    {
        Device* device = device_;
        handler_ = [device, member](const std::exception& e) { return int((device->*member)(e)); };
        return self();
    }
    Builder& read_only()
    {
        readOnly_ = true;
        return self();
    }
    Builder& pre_init()
    {
        preInit_ = true;
        return self();
    }
    Builder& initial_value(T v)
    {
        initial_ = std::move(v);
        return self();
    }

protected:
    Builder& self() { return static_cast<Builder&>(*this); }

    // The initial value: the one given, else the getter's (its failure
    // leaves build), else the type's zero.
    T initialValue() const
    {
        if (initial_)
            return *initial_;
        if (getter_)
            return getter_();
        return T{};
    }

    // Creates the host property with the action made of getter and setter
    // (both over the host's value type H).
    template <class H>
    int create(const std::string& text, MM::PropertyType type, std::function<H()> getter,
               std::function<void(const H&)> setter)
    {
        MM::ActionFunctor* action = detail::makeAction<H>(std::move(getter), std::move(setter), handler_);
        return device_->CreateProperty(name_.c_str(), text.c_str(), type, readOnly_, action, preInit_);
    }

    Device* device_;
    std::string name_;
    bool readOnly_ = false;
    bool preInit_ = false;
    std::function<T()> getter_;
    std::function<void(const T&)> setter_;
    std::optional<ErrorHandler> handler_;
    std::optional<T> initial_;
};

template <class T, class Device>
class PropertyBuilder;

// Limits of integer and float properties; a missing side is the type's
// widest value.
template <class T, class Device, class Builder>
class NumericPropertyBuilder : public PropertyBuilderCommon<T, Device, Builder> {
public:
    using PropertyBuilderCommon<T, Device, Builder>::PropertyBuilderCommon;

    Builder& lower_limit(T v)
    {
        lower_ = v;
        return this->self();
    }
    Builder& upper_limit(T v)
    {
        upper_ = v;
        return this->self();
    }

protected:
    int createNumeric(MM::PropertyType type)
    {
        return this->template create<T>(std::to_string(this->initialValue()), type, this->getter_, this->setter_);
    }
    void applyLimits(T lowest, T highest)
    {
        if (lower_ || upper_)
            this->device_->SetPropertyLimits(this->name_.c_str(), lower_.value_or(lowest), upper_.value_or(highest));
    }

    std::optional<T> lower_;
    std::optional<T> upper_;
};

template <class Device>
class PropertyBuilder<int, Device> : public NumericPropertyBuilder<int, Device, PropertyBuilder<int, Device>> {
public:
    using NumericPropertyBuilder<int, Device, PropertyBuilder>::NumericPropertyBuilder;

    PropertyBuilder& allowed_value(int v)
    {
        allowed_.push_back(v);
        return *this;
    }

    // Allowed values take the place of limits.
    int build()
    {
        if (const int rc = this->createNumeric(MM::Integer); rc != DEVICE_OK)
            return rc;
        for (const int v : allowed_)
            this->device_->AddAllowedValue(this->name_.c_str(), std::to_string(v).c_str());
        if (allowed_.empty())
            this->applyLimits(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        return DEVICE_OK;
    }

private:
    std::vector<int> allowed_;
};

template <class Device>
class PropertyBuilder<double, Device>
    : public NumericPropertyBuilder<double, Device, PropertyBuilder<double, Device>> {
public:
    using NumericPropertyBuilder<double, Device, PropertyBuilder>::NumericPropertyBuilder;

    int build()
    {
        if (const int rc = this->createNumeric(MM::Float); rc != DEVICE_OK)
            return rc;
        this->applyLimits(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        return DEVICE_OK;
    }
};

template <class Device>
class PropertyBuilder<std::string, Device>
    : public PropertyBuilderCommon<std::string, Device, PropertyBuilder<std::string, Device>> {
public:
    using PropertyBuilderCommon<std::string, Device, PropertyBuilder>::PropertyBuilderCommon;

    PropertyBuilder& allowed_value(std::string v)
    {
        allowed_.push_back(std::move(v));
        return *this;
    }

    int build()
    {
        const int rc =
            this->template create<std::string>(this->initialValue(), MM::String, this->getter_, this->setter_);
        if (rc != DEVICE_OK)
            return rc;
        return detail::addAllowedTexts(this->device_, this->name_, allowed_);
    }

protected:
    std::vector<std::string> allowed_;
};

// A text property over T-valued getters and setters, translated through a
// shared converter that the property's actions keep alive.
template <class T, class Device>
class ConvertingStringPropertyBuilder
    : public PropertyBuilderCommon<T, Device, ConvertingStringPropertyBuilder<T, Device>> {
public:
    ConvertingStringPropertyBuilder(Device* device, std::string name, std::shared_ptr<StringConverter<T>> converter)
        : PropertyBuilderCommon<T, Device, ConvertingStringPropertyBuilder>(device, std::move(name)),
          converter_(std::move(converter)),
          allowed_(converter_->texts())
    {
    }

    ConvertingStringPropertyBuilder& allowed_value(std::string v)
    {
        allowed_.push_back(std::move(v));
        return *this;
    }

    int build()
    {
        std::function<std::string()> getter;
        std::function<void(const std::string&)> setter;
        if (this->getter_) {
            getter = [converter = converter_, get = this->getter_] { return converter->to_text(get()); };
        }
        if (this->setter_) {
            setter = [converter = converter_, set = this->setter_](const std::string& text) {
                set(converter->to_value(text));
            };
        }
        const std::string text =
            this->initial_ || this->getter_ ? converter_->to_text(this->initialValue()) : std::string();
        const int rc = this->template create<std::string>(text, MM::String, getter, setter);
        if (rc != DEVICE_OK)
            return rc;
        return detail::addAllowedTexts(this->device_, this->name_, allowed_);
    }

private:
    std::shared_ptr<StringConverter<T>> converter_;
    std::vector<std::string> allowed_;
};

// A text property that runs an action when "Run" (any non-empty text) is
// written; it always reads empty.
template <class Device>
class ActionBuilder : public PropertyBuilder<std::string, Device> {
public:
    ActionBuilder(Device* device, std::string name, std::function<void()> action)
        : PropertyBuilder<std::string, Device>(device, std::move(name))
    {
        this->get_with([] { return std::string(); });
        this->set_with([action = std::move(action)](const std::string& text) {
            if (!text.empty())
                action();
        });
        this->allowed_value("");
        this->allowed_value("Run");
    }
};

// Mixin base of a device: the builders' entry points bound to it, and the
// device's report of a failure as the host result 10003 with its text. The
// kit keeps error texts to the device itself, so the device befriends its
// mixin.
template <class Device>
class PropertyExtensions {
public:
    template <class T>
    PropertyBuilder<T, Device> property(const std::string& name)
    {
        return PropertyBuilder<T, Device>(device(), name);
    }
    template <class T>
    ConvertingStringPropertyBuilder<T, Device> converting_property(const std::string& name,
                                                                   std::shared_ptr<StringConverter<T>> converter)
    {
        return ConvertingStringPropertyBuilder<T, Device>(device(), name, std::move(converter));
    }

    int reportException(const std::exception& e)
    {
        device()->SetErrorText(kReportedError, e.what());
        return kReportedError;
    }
    // Inside a handler: reports the exception in flight when it is a
    // standard one; any other kind goes on.
    int reportCurrentException()
    {
        try {
            throw;
        } catch (const std::exception& e) {
            return reportException(e);
        }
    }

protected:
    ~PropertyExtensions() = default;

private:
    Device* device() { return static_cast<Device*>(this); }
};

}  // namespace PropertyUtils
