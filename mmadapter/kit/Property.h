// A device's properties as the host sees them through the device: a typed
// value (text, integer or float), read-only and pre-initialisation marks,
// allowed values or limits, and the action the device attached, which runs
// before the host reads the value and after it wrote one. Properties stay
// inside the module; only their values cross to the host, as text.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MMDeviceConstants.h"

namespace MM {

// The value side of a property, as an action reads and writes it. A value
// outside the limits is refused; a text that is no number counts as 0 for
// a number property.
class PropertyBase {
public:
    virtual ~PropertyBase() = default;

    virtual PropertyType GetType() = 0;
    virtual bool Set(double value) = 0;
    virtual bool Set(long value) = 0;
    virtual bool Set(const char* value) = 0;
    virtual bool Get(double& value) const = 0;
    virtual bool Get(long& value) const = 0;
    virtual bool Get(std::string& value) const = 0;
    virtual bool HasLimits() const = 0;
    virtual double GetLowerLimit() const = 0;
    virtual double GetUpperLimit() const = 0;
    virtual bool SetLimits(double lower, double upper) = 0;
    virtual std::string GetName() const = 0;
};

// What a device attaches to a property. Owned by the property from its
// creation on.
class ActionFunctor {
public:
    virtual ~ActionFunctor() = default;
    virtual int Execute(PropertyBase* property, ActionType kind) = 0;
};

// An action that calls a member function of the device.
template <class U>
class Action final : public ActionFunctor {
public:
    using Method = int (U::*)(PropertyBase*, ActionType);
    Action(U* object, Method method) : object_(object), method_(method) {}
    int Execute(PropertyBase* property, ActionType kind) override { return (object_->*method_)(property, kind); }

private:
    U* object_;
    Method method_;
};

class Property final : public PropertyBase {
public:
    Property(std::string name, PropertyType type);

    PropertyType GetType() override { return type_; }
    // Floats keep four decimals; numbers are checked against the limits.
    bool Set(double value) override;
    bool Set(long value) override;
    bool Set(const char* value) override;
    bool Get(double& value) const override;
    bool Get(long& value) const override;
    bool Get(std::string& value) const override;
    bool HasLimits() const override { return hasLimits_; }
    double GetLowerLimit() const override { return hasLimits_ ? lower_ : 0.0; }
    double GetUpperLimit() const override { return hasLimits_ ? upper_ : 0.0; }
    // Refused (and no limits) when the property has allowed values or the
    // range is empty.
    bool SetLimits(double lower, double upper) override;
    std::string GetName() const override { return name_; }

    bool GetReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool GetInitStatus() const { return preInit_; }
    void SetInitStatus(bool preInit) { preInit_ = preInit; }

    // Allowed values replace limits; the host lists them sorted, once each.
    void AddAllowedValue(const std::string& value);
    void ClearAllowedValues() { allowed_.clear(); }
    const std::set<std::string>& AllowedValues() const { return allowed_; }
    bool IsAllowed(const std::string& value) const { return allowed_.empty() || allowed_.count(value) != 0; }

    void SetAction(std::unique_ptr<ActionFunctor> action) { action_ = std::move(action); }
    // Runs the attached action; DEVICE_OK without one.
    int Run(ActionType kind) { return action_ ? action_->Execute(this, kind) : DEVICE_OK; }

private:
    const std::string name_;
    const PropertyType type_;
    bool readOnly_ = false;
    bool preInit_ = false;
    std::string text_;
    long integer_ = 0;
    double float_ = 0.0;
    std::set<std::string> allowed_;
    bool hasLimits_ = false;
    double lower_ = 0.0;
    double upper_ = 0.0;
    std::unique_ptr<ActionFunctor> action_;
};

// A device's properties, in name order as the host lists them.
class PropertyCollection {
public:
    // The action, when given, belongs to the new property, or is deleted
    // when the property cannot be made.
    int Create(const char* name, const char* value, PropertyType type, bool readOnly, ActionFunctor* action,
               bool preInit);
    Property* Find(const char* name) const;
    unsigned Size() const { return unsigned(properties_.size()); }
    // The name at `index` in name order; false past the end.
    bool NameAt(unsigned index, std::string& name) const;
    // Runs the action before the value is read.
    int Get(const char* name, std::string& value) const;
    // Read-only properties ignore writes; a value that is not allowed or
    // outside the limits is refused before the action runs.
    int Set(const char* name, const char* value);

private:
    std::map<std::string, std::unique_ptr<Property>> properties_;
};

}  // namespace MM
