// Script steps and the checker that follows the host's actions through a
// board's operations.
#include "sim/usb/write_script.h"

#include <algorithm>
#include <cstdio>

namespace pharnox::sim {

namespace {

// Scripts call each other only a few levels deep; a deeper reading can
// only come from a script that calls itself.
constexpr size_t kMaxDepth = 64;
// A fault names at most this many expected steps.
constexpr size_t kMaxWants = 4;

// The longest text is six characters and the terminator, so 8 bytes hold it; 0x3f gives "0x003f".
std::string hex4(uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", unsigned(v));
    return buf;
}

// "(reg, value)", the text of a board write. Appended piece by piece: GCC 12
// takes a literal put before a temporary string ("(" + hex4(reg)) for an
// overlapping copy (-Wrestrict) in an optimised build.
std::string boardText(uint16_t reg, const std::string& value)
{
    std::string text = "(";
    text += hex4(reg);
    text += ", ";
    text += value;
    text += ')';
    return text;
}

// Goes through actionText, so that the want of an exact step and the "got" part of a fault spell
// the same action the same way.
std::string literalText(HostAction::Kind kind, uint16_t reg, uint16_t value)
{
    return actionText({kind, reg, value});
}

// An empty fits accepts any value, because advance calls the predicate only when one is set. The
// want text plays no part in matching; it only goes into faults.
ScriptStep act(HostAction::Kind kind, uint16_t reg, Fits fits, std::string want)
{
    ScriptStep s;
    s.kind = ScriptStep::Kind::Act;
    s.space = kind;
    s.reg = reg;
    s.fits = std::move(fits);
    s.want = std::move(want);
    return s;
}

ScriptStep exactly(HostAction::Kind kind, uint16_t reg, uint16_t value)
{
    // The value is captured by copy: the predicate stays in the step long after this call has
    // returned.
    return act(kind, reg, [value](uint16_t v) { return v == value; }, literalText(kind, reg, value));
}

// The step keeps plain pointers to the scripts it enters, so those scripts must outlive every step
// built from them.
ScriptStep nested(ScriptStep::Kind kind, std::vector<const Script*> scripts)
{
    ScriptStep s;
    s.kind = kind;
    s.scripts = std::move(scripts);
    return s;
}

}  // namespace

std::string actionText(const HostAction& a)
{
    switch (a.kind) {
    case HostAction::Kind::Board:
        return boardText(a.reg, hex4(a.value));
    case HostAction::Kind::Sensor:
        return "sensor " + hex4(a.reg) + " = " + hex4(a.value);
    case HostAction::Kind::Pause:
        return "device pause " + std::to_string(a.value);
    case HostAction::Kind::Request: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "request 0x%02x (%u)", unsigned(a.reg), unsigned(a.value));
        return buf;
    }
    }
    return "?";
}

// ---- Steps ------------------------------------------------------------------------------

ScriptStep write(uint16_t reg, uint16_t value)
{
    return exactly(HostAction::Kind::Board, reg, value);
}

ScriptStep write(uint16_t reg, Fits fits, std::string want)
{
    return act(HostAction::Kind::Board, reg, std::move(fits), boardText(reg, want));
}

// A port write is one board write whose value packs the register in the high byte and the data in
// the low byte: port(2, 0x35, 0x10) is the write (0x1002, 0x3510).
ScriptStep port(uint8_t bank, uint8_t reg, uint8_t data)
{
    return write(uint16_t(0x1000 + bank), uint16_t(reg << 8 | data));
}

// Matches on the high byte here and hands only the low byte to fits. Unlike the other steps with a
// predicate, this one needs a non-empty fits, since the wrapper calls it without a test. The want
// for register 0x35 reads "0x3500 + " and then the caller's text.
ScriptStep port(uint8_t bank, uint8_t reg, std::function<bool(uint8_t data)> fits, std::string want)
{
    char head[24];
    std::snprintf(head, sizeof head, "0x%02x00 + ", unsigned(reg));
    return write(
        uint16_t(0x1000 + bank), [reg, fits = std::move(fits)](uint16_t v) { return (v >> 8) == reg && fits(uint8_t(v)); },
        head + want);
}

ScriptStep sensor(uint16_t reg, uint16_t value)
{
    return exactly(HostAction::Kind::Sensor, reg, value);
}

ScriptStep sensor(uint16_t reg, Fits fits, std::string want)
{
    return act(HostAction::Kind::Sensor, reg, std::move(fits), "sensor " + hex4(reg) + " = " + want);
}

ScriptStep anySensor(std::string want)
{
    // Register 0 is only a filler: anyRegister makes advance pass over the register comparison,
    // and the empty predicate lets every value through.
    ScriptStep s = act(HostAction::Kind::Sensor, 0, nullptr, std::move(want));
    s.anyRegister = true;
    return s;
}

ScriptStep devicePause(uint16_t ms)
{
    // advance compares registers for pauses too, so a pause action has to carry register 0xFFFF to
    // match this step.
    return exactly(HostAction::Kind::Pause, 0xFFFF, ms);
}

// Takes the request with any value, which is why its want names no value, unlike the overload
// below.
ScriptStep request(uint8_t code)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "request 0x%02x", unsigned(code));
    return act(HostAction::Kind::Request, code, nullptr, buf);
}

ScriptStep request(uint8_t code, uint16_t value)
{
    return exactly(HostAction::Kind::Request, code, value);
}

// Stores the address of the script, as optional and repeat do; a temporary passed here would leave
// the step pointing at a dead object.
ScriptStep call(const Script& script)
{
    return nested(ScriptStep::Kind::Call, {&script});
}

// The checker follows all the alternatives side by side and drops those that a later action does
// not fit, so they may share their first steps. A choice of no scripts leaves a reading nowhere to
// go, and settle drops it.
ScriptStep choice(std::initializer_list<const Script*> scripts)
{
    return nested(ScriptStep::Kind::Choice, std::vector<const Script*>(scripts));
}

ScriptStep choice(std::vector<const Script*> scripts)
{
    return nested(ScriptStep::Kind::Choice, std::move(scripts));
}

ScriptStep optional(const Script& script)
{
    return nested(ScriptStep::Kind::Optional, {&script});
}

// Zero or more passes: settle offers the step after the repeat as well as the body, before the
// first pass and after each one.
ScriptStep repeat(const Script& script)
{
    return nested(ScriptStep::Kind::Repeat, {&script});
}

// ---- Checker ----------------------------------------------------------------------------

bool WriteChecker::Thread::ended() const
{
    // An empty stack marks a finished operation. One such reading is enough, so an operation with
    // only optional steps left counts as ended while it can still continue.
    return std::any_of(readings.begin(), readings.end(), [](const Reading& r) { return r.stack.empty(); });
}

// True while some reading is inside an operation that has already taken an action; a reading that
// merely waits at a first step does not count.
bool WriteChecker::Thread::continues() const
{
    return std::any_of(readings.begin(), readings.end(),
                       [](const Reading& r) { return !r.stack.empty() && r.started; });
}

std::string WriteChecker::Thread::name() const
{
    std::vector<std::string> names;
    for (const Reading& r : readings) {
        // End markers have no root and add no name. Several readings of one operation give its
        // name once.
        if (r.root != nullptr && std::find(names.begin(), names.end(), r.root->name()) == names.end())
            names.push_back(r.root->name());
    }
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " or ") + n;
    return out;
}

// The steps the readings inside an operation wait for (not the starts of
// the next one).
std::string WriteChecker::Thread::expected() const
{
    std::vector<std::string> wants;
    for (const Reading& r : readings) {
        if (r.stack.empty() || !r.started)
            continue;
        // Names the innermost script, the one that holds the step, which need not be the operation
        // itself.
        const std::string w = waitingStep(r).want + " in " + r.stack.back().script->name();
        if (std::find(wants.begin(), wants.end(), w) == wants.end())
            wants.push_back(w);
    }
    std::string out;
    for (size_t i = 0; i < wants.size() && i < kMaxWants; ++i)
        out += (i == 0 ? "" : " or ") + wants[i];
    if (wants.size() > kMaxWants)
        out += " or ...";
    return out;
}

// Needs a reading that settle has returned with a non-empty stack: only then does pc point at an
// Act step and not past the end or at a nested one.
const ScriptStep& WriteChecker::waitingStep(const Reading& r)
{
    const Frame& f = r.stack.back();
    return f.script->steps()[f.pc];
}

void WriteChecker::setOperations(std::vector<const Script*> operations)
{
    // The new list must be in place before abandon, which builds the first readings from it and
    // drops those that point into the old scripts.
    operations_ = std::move(operations);
    abandon();
}

void WriteChecker::abandon()
{
    // Settling a lone end marker gives that marker plus the first steps of the sequential
    // operations: the state between operations, in which unfinished reports nothing.
    sequence_.readings = settle({Reading{nullptr, {}, false}}, true);
    concurrent_.clear();
    tentative_.reset();
    pastRefusal_.clear();
}

void WriteChecker::refused()
{
    // The refused step may or may not have been taken already.
    std::vector<Reading> past;
    for (const Reading& r : sequence_.readings) {
        if (r.stack.empty() || !r.started)
            continue;
        // Keeps each reading twice, at the refused step and past it. With steps A, B, C and B
        // refused, the next action may be B again or C; take tries both once.
        past.push_back(r);
        Reading skipped = r;
        ++skipped.stack.back().pc;
        past.push_back(std::move(skipped));
    }
    past = settle(std::move(past), true);
    // abandon clears pastRefusal_ too, so the new readings can be stored only after it.
    abandon();
    pastRefusal_ = std::move(past);
}

// Gives raw readings at step 0, which may be a nested step or the end of an empty script; they
// have to go through settle before advance or waitingStep sees them.
std::vector<WriteChecker::Reading> WriteChecker::starts(bool concurrentOnes) const
{
    std::vector<Reading> out;
    for (const Script* op : operations_) {
        if (op->concurrent() == concurrentOnes)
            out.push_back({op, {{op, 0}}});
    }
    return out;
}

// Expands readings until each one waits at an Act step or has ended its operation, and returns
// them without duplicates. With sequential set, an end also brings in the first steps of the
// non-concurrent operations; a concurrent thread is settled without it, as it covers one operation
// only.
std::vector<WriteChecker::Reading> WriteChecker::settle(std::vector<Reading> work, bool sequential) const
{
    std::vector<Reading> seen, out;
    while (!work.empty()) {
        Reading r = std::move(work.back());
        work.pop_back();
        // The seen list is what ends the loop when a repeated body can pass without taking an
        // action, since the same reading then comes round again. A script that calls itself grows
        // the stack each time and never repeats a reading, so the depth limit stops that one.
        if (std::find(seen.begin(), seen.end(), r) != seen.end() || r.stack.size() > kMaxDepth)
            continue;
        seen.push_back(r);
        if (r.stack.empty()) {
            // The end of an operation; the host's next may start here.
            out.push_back({nullptr, {}});
            if (sequential) {
                for (Reading& next : starts(false))
                    work.push_back(std::move(next));
            }
            continue;
        }
        Frame& f = r.stack.back();
        if (f.pc >= f.script->steps().size()) {
            // Back to the caller: past its step, unless that step repeats.
            r.stack.pop_back();
            // The pop has left f dangling; only the caller's frame may be used from here.
            if (!r.stack.empty()) {
                Frame& caller = r.stack.back();
                if (caller.script->steps()[caller.pc].kind != ScriptStep::Kind::Repeat)
                    ++caller.pc;
            }
            work.push_back(std::move(r));
            continue;
        }
        const ScriptStep& s = f.script->steps()[f.pc];
        switch (s.kind) {
        case ScriptStep::Kind::Act:
            out.push_back(std::move(r));
            break;
        case ScriptStep::Kind::Call:
        case ScriptStep::Kind::Choice:
            // The caller's pc stays on this step while the callee runs and moves on when the
            // callee's frame is popped. A Call has one script, so the loop forks only for a
            // Choice.
            for (const Script* callee : s.scripts) {
                Reading into = r;
                into.stack.push_back({callee, 0});
                work.push_back(std::move(into));
            }
            break;
        case ScriptStep::Kind::Optional:
        case ScriptStep::Kind::Repeat: {
            // The copy that skips the body must be made before the body is pushed on r. For a
            // Repeat at pc 2, the copy goes to 3 and r enters the body; when the body ends, r is
            // back at 2 and forks again.
            Reading past = r;
            ++past.stack.back().pc;
            work.push_back(std::move(past));
            r.stack.push_back({s.scripts.front(), 0});
            work.push_back(std::move(r));
            break;
        }
        }
    }
    // One end marker is enough.
    std::vector<Reading> unique;
    for (Reading& r : out) {
        if (std::find(unique.begin(), unique.end(), r) == unique.end())
            unique.push_back(std::move(r));
    }
    return unique;
}

// Moves every reading whose waiting step takes the action and drops the rest, so ambiguity shrinks
// as actions arrive. An empty result means that nothing took it, which is what the callers test.
// valueAnyway waives the value check only; kind and register must still match.
std::vector<WriteChecker::Reading> WriteChecker::advance(const std::vector<Reading>& readings,
                                                         const HostAction& action, bool valueAnyway,
                                                         bool sequential) const
{
    std::vector<Reading> next;
    for (const Reading& r : readings) {
        if (r.stack.empty())
            continue;
        const ScriptStep& s = waitingStep(r);
        if (s.space != action.kind || (!s.anyRegister && s.reg != action.reg))
            continue;
        if (!valueAnyway && s.fits && !s.fits(action.value))
            continue;
        Reading moved = r;
        ++moved.stack.back().pc;
        moved.started = true;
        next.push_back(std::move(moved));
    }
    return next.empty() ? next : settle(std::move(next), sequential);
}

// End markers have a null root and are left out, or any two finished threads would count as the
// same operation.
bool WriteChecker::sameRoots(const Thread& a, const Thread& b)
{
    for (const Reading& x : a.readings) {
        for (const Reading& y : b.readings) {
            if (x.root != nullptr && x.root == y.root)
                return true;
        }
    }
    return false;
}

void WriteChecker::take(const HostAction& action, std::vector<std::string>& faults)
{
    // With no operations set, nothing is checked and no action is a fault.
    if (operations_.empty())
        return;
    if (!pastRefusal_.empty()) {
        // The readings kept by refused get this one action. If none takes it, they are gone, and
        // the action is judged from the state between operations.
        std::vector<Reading> next = advance(pastRefusal_, action, false, true);
        pastRefusal_.clear();
        if (!next.empty()) {
            sequence_.readings = std::move(next);
            return;
        }
    }

    // A concurrent operation under way that takes it.
    for (auto it = concurrent_.begin(); it != concurrent_.end(); ++it) {
        std::vector<Reading> next = advance(it->readings, action, false, false);
        if (next.empty())
            continue;
        it->readings = std::move(next);
        // Only a thread with nothing but end markers is removed; one that could stop here or go on
        // stays. The erase invalidates the iterator, so the return has to follow.
        if (!std::any_of(it->readings.begin(), it->readings.end(), [](const Reading& r) { return !r.stack.empty(); }))
            concurrent_.erase(it);
        return;
    }
    // The actions since one that went to the sequence could also have begun
    // a concurrent operation: whichever takes this one alone was right;
    // while both take them, both readings stay.
    if (tentative_) {
        // Moved out first, so that each path below that does not put it back drops the doubt.
        Tentative t = std::move(*tentative_);
        tentative_.reset();
        std::vector<Reading> nextSequence = advance(sequence_.readings, action, false, true);
        std::vector<Reading> nextThread = advance(t.thread.readings, action, false, false);
        if (!nextSequence.empty()) {
            sequence_.readings = std::move(nextSequence);
            if (!nextThread.empty()) {
                t.thread.readings = std::move(nextThread);
                // sequenceBefore stays as it was before the first shared action. Once the
                // concurrent operation has no more steps, the sequence simply keeps the shared
                // actions.
                if (t.thread.continues())
                    tentative_ = std::move(t);
            }
            return;
        }
        if (!nextThread.empty()) {
            // Gives the shared actions back: if A and B fitted both and C fits only the concurrent
            // operation, the sequence returns to where it stood before A, and the thread owns A, B
            // and C.
            sequence_.readings = std::move(t.sequenceBefore);
            t.thread.readings = std::move(nextThread);
            if (t.thread.continues())
                concurrent_.push_back(std::move(t.thread));
            return;
        }
    }
    // The host's own sequence.
    if (std::vector<Reading> next = advance(sequence_.readings, action, false, true); !next.empty()) {
        std::vector<Reading> concurrentStart = advance(settle(starts(true), false), action, false, false);
        // Has to copy the sequence's readings before they are replaced below, because this copy is
        // what a later action may roll back to.
        if (!concurrentStart.empty())
            tentative_ = Tentative{Thread{std::move(concurrentStart)}, sequence_.readings};
        sequence_.readings = std::move(next);
        return;
    }
    // A concurrent operation it starts; one of the same kind left
    // unfinished ends here with a fault, one that has ended is done.
    if (std::vector<Reading> next = advance(settle(starts(true), false), action, false, false); !next.empty()) {
        Thread fresh{std::move(next)};
        for (auto it = concurrent_.begin(); it != concurrent_.end();) {
            // Also clears out threads that carryOn ran to their end, which stay in the list until
            // a new concurrent operation starts; having ended, they raise no fault.
            if (!sameRoots(*it, fresh) && it->continues()) {
                ++it;
                continue;
            }
            if (!it->ended())
                faults.push_back(it->name() + " stopped short: want " + it->expected() + ", got " +
                                 actionText(action) + " of a new " + fresh.name());
            it = concurrent_.erase(it);
        }
        if (fresh.continues())
            concurrent_.push_back(std::move(fresh));
        return;
    }
    carryOn(action, faults);
}

// Nothing takes the action: a fault naming what was expected instead, then
// the reading goes on past it, so that one wrong write is one fault.
void WriteChecker::carryOn(const HostAction& action, std::vector<std::string>& faults)
{
    // Collects what every operation under way waits for. The text is empty when none is, and the
    // starts are searched instead.
    std::string wants = sequence_.expected();
    for (const Thread& t : concurrent_) {
        const std::string w = t.expected();
        if (!w.empty())
            wants += (wants.empty() ? "" : "; or ") + w;
    }
    if (wants.empty()) {
        // Between operations: the starts that take this register.
        std::vector<Reading> all = settle(starts(false), false);
        for (Reading& r : settle(starts(true), false))
            all.push_back(std::move(r));
        for (const Reading& r : all) {
            if (r.stack.empty())
                continue;
            const ScriptStep& s = waitingStep(r);
            // Reached for a first write with the right register but a wrong value: the fault then
            // tells which value would have started which operation.
            if (s.space == action.kind && s.reg == action.reg)
                wants += (wants.empty() ? "" : "; or ") + s.want + " to start " + r.root->name();
        }
    }
    faults.push_back(actionText(action) + " not expected" + (wants.empty() ? " by any operation" : ": want " + wants));

    // The value taken as if it were right; or the expected step taken as
    // left out; or the sequence begun afresh with this action.
    auto retry = [&](std::vector<Reading>& readings, bool sequential) {
        // Waives the value first, since a right register with a wrong value is the closest match.
        // Between operations the readings are first steps, so a wrong first value still begins its
        // operation and the writes after it are not faults as well.
        if (std::vector<Reading> next = advance(readings, action, true, sequential); !next.empty()) {
            readings = std::move(next);
            return true;
        }
        // Passes over exactly one step: with B expected in A, B, C, the action C is taken and the
        // reading goes on after it. The value has to fit this time, and readings that have not
        // started are left out.
        std::vector<Reading> skipped;
        for (const Reading& r : readings) {
            if (r.stack.empty() || !r.started)
                continue;
            Reading past = r;
            ++past.stack.back().pc;
            skipped.push_back(std::move(past));
        }
        if (std::vector<Reading> next = advance(settle(std::move(skipped), sequential), action, false, sequential);
            !next.empty()) {
            readings = std::move(next);
            return true;
        }
        return false;
    };
    // Threads are tried before the sequence, in the same order as in take, and the first one that
    // can go on keeps the action.
    for (Thread& t : concurrent_) {
        if (retry(t.readings, false))
            return;
    }
    if (retry(sequence_.readings, true))
        return;
    // The sequence cannot go on, so its operation is given up, and the action may begin another
    // one, even with a wrong value. Failing that, the sequence returns to the state between
    // operations; the concurrent threads stay as they are.
    std::vector<Reading> fresh = settle(starts(false), true);
    if (std::vector<Reading> next = advance(fresh, action, true, true); !next.empty())
        sequence_.readings = std::move(next);
    else
        sequence_.readings = settle({Reading{nullptr, {}, false}}, true);
}

std::vector<std::string> WriteChecker::unfinished() const
{
    // Looks at the sequence only, not at concurrent operations still under way. An operation that
    // may stop at this point counts as finished, even if optional steps remain.
    if (operations_.empty() || sequence_.ended())
        return {};
    return {sequence_.name() + " unfinished: want " + sequence_.expected()};
}

}  // namespace pharnox::sim
