// The sequences of writes a simulated board expects the host to send, as
// the model's programming writes them (scripts of literal writes, writes
// whose value a rule of the model computes, device pauses, requests, and
// the routines they call), and the checker that holds what the host sends
// against them.
//
// A board lists the operations the host may start at any time. The checker
// follows each started operation through its script, keeping every reading
// that still fits (a script may branch on what the board cannot know, such
// as the host's trigger mode), and reports a write that no open operation
// expects and no operation starts with, naming the write and what was
// expected there. Operations marked concurrent (exposure and gain, which
// automatic exposure sends from the frame thread) may interleave with any
// other; two others may not: one that starts while another has not ended
// ends the first with a fault.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pharnox::sim {

// One thing the host did to the device, in the order the device saw it.
struct HostAction {
    enum class Kind : uint8_t { Board, Sensor, Pause, Request };
    Kind kind = Kind::Board;
    uint16_t reg = 0;    // the register; a request's code; 0xFFFF for a pause
    uint16_t value = 0;  // the value; a pause's milliseconds; a request's setup value
};

// "(0x1000, 0x0200)", "sensor 0x3000 = 0x13", "device pause 5",
// "request 0x2a".
std::string actionText(const HostAction& action);

class Script;

// Whether a computed value is the one the model's rule gives.
using Fits = std::function<bool(uint16_t value)>;

struct ScriptStep {
    enum class Kind : uint8_t { Act, Call, Choice, Optional, Repeat };
    Kind kind = Kind::Act;
    // Act: the action the step takes; fits null takes any value (or, for
    // a request, any setup value).
    HostAction::Kind space = HostAction::Kind::Board;
    uint16_t reg = 0;
    bool anyRegister = false;  // any register of the space
    Fits fits;
    std::string want;  // what the step expects, for a fault's text
    // Call: one script; Choice: one of them; Optional: the script or
    // nothing; Repeat: the script any number of times.
    std::vector<const Script*> scripts;
};

class Script {
public:
    Script(std::string name, std::vector<ScriptStep> steps, bool concurrent = false)
        : name_(std::move(name)), steps_(std::move(steps)), concurrent_(concurrent)
    {
    }
    const std::string& name() const { return name_; }
    const std::vector<ScriptStep>& steps() const { return steps_; }
    bool concurrent() const { return concurrent_; }

private:
    std::string name_;
    std::vector<ScriptStep> steps_;
    bool concurrent_;
};

// The scripts of one board, at stable addresses.
class ScriptBook {
public:
    const Script& add(std::string name, std::vector<ScriptStep> steps, bool concurrent = false)
    {
        return scripts_.emplace_back(std::move(name), std::move(steps), concurrent);
    }

private:
    std::deque<Script> scripts_;
};

// ---- Steps ------------------------------------------------------------------------------
// A board register write of exactly value.
ScriptStep write(uint16_t reg, uint16_t value);
// A board register write whose value fits a rule, described by want.
ScriptStep write(uint16_t reg, Fits fits, std::string want);
// A write through the sensor write port: register 0x1000 + bank takes
// (sensor register << 8) + data.
ScriptStep port(uint8_t bank, uint8_t reg, uint8_t data);
ScriptStep port(uint8_t bank, uint8_t reg, std::function<bool(uint8_t data)> fits, std::string want);
// A write of the sensor's own register space (Sony sensors).
ScriptStep sensor(uint16_t reg, uint16_t value);
ScriptStep sensor(uint16_t reg, Fits fits, std::string want);
// A write of any register of the sensor's own space, any value: a row of
// device data the model descriptions leave to the sensor's documentation.
ScriptStep anySensor(std::string want);
// A pause the device itself waits (a bulk record).
ScriptStep devicePause(uint16_t ms);
// A request without data; any setup value, or exactly value.
ScriptStep request(uint8_t code);
ScriptStep request(uint8_t code, uint16_t value);
ScriptStep call(const Script& script);
ScriptStep choice(std::initializer_list<const Script*> scripts);
ScriptStep choice(std::vector<const Script*> scripts);
ScriptStep optional(const Script& script);
ScriptStep repeat(const Script& script);

// Follows the host's actions through a board's operations.
// Thread-compatible: the board calls it under the virtual camera's lock.
class WriteChecker {
public:
    // The operations the host may start at any time; without any, every
    // action is taken unchecked.
    void setOperations(std::vector<const Script*> operations);
    // Takes one action; a fault text for each thing found wrong.
    void take(const HostAction& action, std::vector<std::string>& faults);
    // Operations that started and did not come to their end, as fault
    // texts; concurrent ones may be under way on another thread and are
    // left out (one left unfinished shows when the next of its kind starts).
    std::vector<std::string> unfinished() const;
    // Forgets what the host had begun: it ends here without a fault.
    void abandon();
    // The device refused a request: what the host had begun ends here
    // without a fault, or goes on past the refused step (a sequence that
    // ignores the failure) with the next action.
    void refused();

private:
    struct Frame {
        const Script* script;
        uint32_t pc;
        bool operator==(const Frame&) const = default;
    };
    // One way to read the actions so far: the operation it is in (null at
    // the end of one) and where in its scripts it waits.
    struct Reading {
        const Script* root;
        std::vector<Frame> stack;  // empty: the operation has ended
        bool started = false;      // it has taken an action of its operation
        bool operator==(const Reading&) const = default;
    };
    // The readings of one sequence of operations: the host's own (one
    // operation after the other, each end a possible start of the next),
    // or one concurrent operation.
    struct Thread {
        std::vector<Reading> readings;
        bool ended() const;      // some reading is at an operation's end
        bool continues() const;  // some reading waits inside an operation
        std::string name() const;
        std::string expected() const;
    };

    // Expands readings until each waits at an action or has ended; an ended
    // reading of the host's own sequence may go on with any sequential
    // operation.
    std::vector<Reading> settle(std::vector<Reading> readings, bool sequential) const;
    std::vector<Reading> advance(const std::vector<Reading>& readings, const HostAction& action, bool valueAnyway,
                                 bool sequential) const;
    std::vector<Reading> starts(bool concurrentOnes) const;
    static const ScriptStep& waitingStep(const Reading& r);
    static bool sameRoots(const Thread& a, const Thread& b);
    void carryOn(const HostAction& action, std::vector<std::string>& faults);

    std::vector<const Script*> operations_;
    Thread sequence_;                 // the host's own operations, one at a time
    std::vector<Thread> concurrent_;  // concurrent operations under way
    // An action that both the host's sequence and a concurrent operation
    // could begin with went to the sequence; the next action tells which
    // it was: the concurrent reading, and the sequence as it was before.
    struct Tentative {
        Thread thread;
        std::vector<Reading> sequenceBefore;
    };
    std::optional<Tentative> tentative_;
    // After a refused request: the readings that go on past it.
    std::vector<Reading> pastRefusal_;
};

}  // namespace pharnox::sim
