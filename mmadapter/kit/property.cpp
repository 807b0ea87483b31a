// Property values held as text, parsed by type on every access.
#include "mmadapter/kit/Property.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace MM {

namespace {

bool parseLong(const std::string& text, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

bool parseDouble(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

}  // namespace

Property::Property(std::string name, PropertyType type, bool readOnly, ActionFunctor* action, bool preInit)
    : name_(std::move(name)), type_(type), readOnly_(readOnly), preInit_(preInit), action_(action)
{
}

bool Property::Set(long value)
{
    if (type_ == Float)
        return Set(double(value));
    value_ = std::to_string(value);
    return true;
}

bool Property::Set(double value)
{
    if (type_ == Integer)
        return Set(long(value));
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    value_ = text;
    return true;
}

bool Property::Set(const char* value)
{
    const std::string text = value != nullptr ? value : "";
    if (type_ == Integer) {
        long v = 0;
        if (!parseLong(text, v))
            return false;
    } else if (type_ == Float) {
        double v = 0;
        if (!parseDouble(text, v))
            return false;
    }
    value_ = text;
    return true;
}

bool Property::Get(long& value) const
{
    if (type_ == Float) {
        double d = 0;
        if (!parseDouble(value_, d))
            return false;
        value = long(d);
        return true;
    }
    return parseLong(value_, value);
}

bool Property::Get(double& value) const { return parseDouble(value_, value); }

bool Property::Get(std::string& value) const
{
    value = value_;
    return true;
}

bool Property::IsAllowed(const std::string& value) const
{
    if (!allowed_.empty())
        return allowed_.count(value) != 0;
    if (type_ == Integer || type_ == Float) {
        double v = 0;
        if (!parseDouble(value, v))
            return false;
        if (hasLimits_ && (v < lower_ || v > upper_))
            return false;
    }
    return true;
}

bool Property::SetLimits(double lower, double upper)
{
    if (type_ != Integer && type_ != Float)
        return false;
    hasLimits_ = true;
    lower_ = lower;
    upper_ = upper;
    return true;
}

int Property::Apply(ActionType kind) { return action_ ? action_->Execute(this, kind) : DEVICE_OK; }

int PropertyCollection::Create(const char* name, const char* value, PropertyType type, bool readOnly,
                               ActionFunctor* action, bool preInit)
{
    std::unique_ptr<ActionFunctor> owned(action);
    if (name == nullptr || byName_.count(name) != 0)
        return DEVICE_DUPLICATE_PROPERTY;
    auto property = std::make_unique<Property>(name, type, readOnly, owned.release(), preInit);
    if (!property->Set(value))
        return DEVICE_INVALID_PROPERTY_VALUE;
    order_.push_back(property.get());
    byName_.emplace(name, std::move(property));
    return DEVICE_OK;
}

Property* PropertyCollection::Find(const std::string& name)
{
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second.get();
}

const Property* PropertyCollection::Find(const std::string& name) const
{
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second.get();
}

}  // namespace MM
