// A device property as the host sees it: a typed value held as text, its
// marks, allowed values or limits, and the action the device attached.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mmadapter/kit/MMDeviceConstants.h"

namespace MM {

class PropertyBase;

// What a device attaches to a property: called before the host reads it and
// after the host wrote it. Owned by the property from its creation on.
class ActionFunctor {
public:
    virtual ~ActionFunctor() = default;
    virtual int Execute(PropertyBase* property, ActionType kind) = 0;
};

// The value side of a property that actions read and write.
class PropertyBase {
public:
    virtual ~PropertyBase() = default;
    virtual bool Set(long value) = 0;
    virtual bool Set(double value) = 0;
    virtual bool Set(const char* value) = 0;
    virtual bool Get(long& value) const = 0;
    virtual bool Get(double& value) const = 0;
    virtual bool Get(std::string& value) const = 0;
    virtual PropertyType GetType() const = 0;
    virtual std::string GetName() const = 0;
};

class Property final : public PropertyBase {
public:
    Property(std::string name, PropertyType type, bool readOnly, ActionFunctor* action, bool preInit);

    // A text that does not parse as the property's type is refused; the value
    // stays. Allowed values and limits are checked by the device's setter, so
    // that actions may store what the device reads from the camera.
    bool Set(long value) override;
    bool Set(double value) override;
    bool Set(const char* value) override;
    bool Get(long& value) const override;
    bool Get(double& value) const override;
    bool Get(std::string& value) const override;
    PropertyType GetType() const override { return type_; }
    std::string GetName() const override { return name_; }

    bool IsReadOnly() const { return readOnly_; }
    bool IsPreInit() const { return preInit_; }
    // Whether the value may be written by the host: among the allowed
    // values when there are any, within the limits when there are some.
    bool IsAllowed(const std::string& value) const;

    void AddAllowedValue(const std::string& value) { allowed_.insert(value); }
    void ClearAllowedValues() { allowed_.clear(); }
    const std::set<std::string>& AllowedValues() const { return allowed_; }
    bool SetLimits(double lower, double upper);
    bool HasLimits() const { return hasLimits_; }
    double LowerLimit() const { return lower_; }
    double UpperLimit() const { return upper_; }

    // Runs the attached action; DEVICE_OK without one.
    int Apply(ActionType kind);

private:
    std::string name_;
    PropertyType type_;
    bool readOnly_;
    bool preInit_;
    std::string value_;
    // The host lists allowed values sorted and without duplicates.
    std::set<std::string> allowed_;
    bool hasLimits_ = false;
    double lower_ = 0.0;
    double upper_ = 0.0;
    std::unique_ptr<ActionFunctor> action_;
};

// A device's properties in creation order, found by name.
class PropertyCollection {
public:
    int Create(const char* name, const char* value, PropertyType type, bool readOnly, ActionFunctor* action,
               bool preInit);
    Property* Find(const std::string& name);
    const Property* Find(const std::string& name) const;
    unsigned Size() const { return unsigned(order_.size()); }
    const Property* At(unsigned index) const { return index < order_.size() ? order_[index] : nullptr; }

private:
    std::map<std::string, std::unique_ptr<Property>> byName_;
    std::vector<Property*> order_;
};

}  // namespace MM
