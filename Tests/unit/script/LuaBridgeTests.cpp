/*
 * Binds two small C++ classes to a Lua state and checks how scripts reach them, how wrong
 * arguments are refused and which side destroys which object. A fixture registers the classes and
 * then publishes one object of each as a global, so C++ can inspect the same object that a script
 * has just changed. The two counters at namespace scope outlive the fixtures, so a test takes a
 * baseline or resets them before it compares.
 */
#include "ScriptTestSupport.h"

#include <stdexcept>

namespace
{
// Both int and default construction raise this and destruction lowers it. The implicit copy
// constructor does not raise it, so the count holds only while no Probe is copied.
int liveProbes = 0;
int trackersDestroyed = 0;

struct Tracker
{
    ~Tracker() { ++trackersDestroyed; }
};

// Gives the tests a bound object that is valid in itself but of the wrong class for Probe's
// methods.
struct Other
{
};

struct Probe
{
    Probe() { ++liveProbes; }
    explicit Probe (int v) : level (v) { ++liveProbes; }
    ~Probe() { --liveProbes; }

    int getLevel() const { return level; }
    // Clamps to 0..127, so a script that writes 200 reads back 127. The int constructor stores its
    // argument unclamped.
    void setLevel (int v) { level = juce::jlimit (0, 127, v); }
    int getAnswer() const { return 42; }

    int twice (int x) { return 2 * x; }
    juce::String greet (const juce::String& name) const { return "hello " + name; }
    void fail() { throw std::runtime_error ("probe failed"); }
    // A Lua nil arrives here as a null pointer and gives false, while an object of another class
    // is refused before the call.
    bool isOther (Other* other) { return other != nullptr; }
    Probe* self() { return this; }

    // luaL_error does not return; the return only satisfies the signature. The tracker is
    // destroyed only if the error unwinds the C++ stack, since a plain longjmp would skip its
    // destructor.
    int raiseAfterTracker (lua_State* L)
    {
        Tracker tracker;
        return luaL_error (L, "raised with a tracker alive");
    }

    int level = 3;
    juce::String label;
};

// Has static lifetime, so the pointer that each fixture hands to Lua stays valid for as long as
// the state does.
Other theOther;

void registerProbe (lua_State* L)
{
    // A property given only a getter, like answer, is read-only for scripts. addCFunction hands
    // the raw lua_State to the method, whereas addFunction converts arguments and results by the
    // method's signature.
    luabridge::getGlobalNamespace (L)
        .beginNamespace ("probes")
        .beginClass<Probe> ("Probe")
        .addConstructor<int>()
        .addProperty ("level", &Probe::getLevel, &Probe::setLevel)
        .addProperty ("answer", &Probe::getAnswer)
        .addData ("label", &Probe::label)
        .addFunction ("twice", &Probe::twice)
        .addFunction ("greet", &Probe::greet)
        .addFunction ("fail", &Probe::fail)
        .addFunction ("is_other", &Probe::isOther)
        .addFunction ("self", &Probe::self)
        .addCFunction ("raise_after_tracker", &Probe::raiseAfterTracker)
        .endClass()
        .beginClass<Other> ("Other")
        .endClass()
        .endNamespace();
}

struct BridgeFixture : ScriptFixture
{
    BridgeFixture()
    {
        // The classes must be registered before the objects are published, because a pointer is
        // pushed with the metatable of its registered class.
        registerProbe (state());
        luabridge::setGlobal (state(), &probe, "probe");
        luabridge::setGlobal (state(), &theOther, "other");
    }

    // Published by pointer, so the fixture keeps ownership and the collector must not delete it.
    Probe probe;
};
} // namespace

//==============================================================================
TEST_CASE ("Bound classes: properties, methods, closed to new members", "[script][bridge]")
{
    BridgeFixture f;

    f.ok ("assert (probe.level == 3); probe.level = 200; assert (probe.level == 127)");
    CHECK (f.probe.level == 127);
    f.ok ("probe.label = 'pad'; assert (probe.label == 'pad')");
    CHECK (f.probe.label == "pad");
    f.ok ("assert (probe:twice (21) == 42 and probe:greet ('you') == 'hello you' and probe.answer == 42)");
    f.ok ("assert (probe:is_other (other) and not probe:is_other (nil))");
    f.ok ("assert (probe:self ().level == 127)");
    // Reading an unknown member gives nil, while the writes further down raise an error.
    f.ok ("assert (probe.missing == nil)");
    f.ok ("assert (getmetatable (probe) == false and tostring (probe):find ('^Probe: '))");

    CHECK (f.fails ("probe.answer = 1").contains ("no member named 'answer'"));
    CHECK (f.fails ("probe.extra = 1").contains ("no member named 'extra'"));
    CHECK (f.fails ("probes.Probe.extra = 1").contains ("no member named 'extra'"));
    CHECK (f.fails ("setmetatable (probe, {})").contains ("bad argument #1 to 'setmetatable'"));
}

TEST_CASE ("Bound calls reject anything but an object of their class", "[script][bridge][hostile]")
{
    BridgeFixture f;

    struct Case
    {
        const char* code;
        const char* message;
    };

    // A dot call passes its first argument as the object, so probe.twice (2) has the number 2
    // checked as a Probe. The debug.setmetatable cases give a foreign userdata the real Probe
    // metatable, which shows that the metatable alone must not be enough to pass the check.
    const Case cases[] = {
        { "probe.twice (2)", "Probe expected, got number" },
        { "probe.twice ()", "Probe expected, got no value" },
        { "probe.twice (nil, 1)", "Probe expected, got nil" },
        { "probe.twice (other, 1)", "Probe expected, got Other" },
        { "probe.twice ({}, 1)", "Probe expected, got table" },
        { "probe.twice (setmetatable ({}, { __index = probe }), 1)", "Probe expected, got table" },
        { "local fake = newproxy (true); probe.twice (fake, 1)", "Probe expected, got userdata" },
        { "local f = io.tmpfile (); debug.setmetatable (f, debug.getmetatable (probe)); f:twice (1)",
          "Probe expected, got userdata" },
        { "local fake = newproxy (); debug.setmetatable (fake, debug.getmetatable (probe)); return fake.level",
          "Probe expected, got userdata" },
        { "probe:is_other (probe)", "Other expected, got Probe" },
        { "probe:is_other ({})", "Other expected, got table" },
        { "probe:twice ()", "number expected, got no value" },
        { "probe:twice ('x')", "number expected, got string" },
        { "probe:twice (0/0)", "number has no integer representation" },
        { "probe:greet ({})", "string expected, got table" },
        { "probe.level = {}", "number expected, got table" },
        { "probe:fail ()", "probe failed" },
        { "probes.Probe ('x')", "number expected, got string" },
    };

    for (auto& c : cases)
    {
        const auto message = f.fails (c.code);
        INFO (c.code << " -> " << message);
        CHECK (message.contains (c.message));
    }

    // Numbers beyond 32 bits saturate.
    f.ok ("probe.level = 1e300; assert (probe.level == 127); probe.level = -1e300; assert (probe.level == 0)");
    // After all the refused calls the same object still answers normally.
    f.ok ("assert (probe:twice (3) == 6)");
}

TEST_CASE ("A Lua error inside a bound call unwinds through C++ destructors", "[script][bridge]")
{
    BridgeFixture f;
    trackersDestroyed = 0;
    CHECK (f.fails ("probe:raise_after_tracker ()").contains ("raised with a tracker alive"));
    // Exactly one: the destructor ran during the unwinding, and it did not run twice.
    CHECK (trackersDestroyed == 1);
}

TEST_CASE ("Objects that Lua builds are destroyed by the collector and with the state", "[script][bridge]")
{
    const int before = liveProbes;

    {
        BridgeFixture f;
        CHECK (liveProbes == before + 1);
        // Clearing p drops the last reference, so the collection at the end of the script destroys
        // the new object and the count returns to the fixture's own probe.
        f.ok ("local p = probes.Probe (9); assert (p.level == 9); p = nil; collectgarbage ()");
        CHECK (liveProbes == before + 1);
        // A global keeps this object reachable, so only closing the state can destroy it.
        f.ok ("kept = probes.Probe (1)");
        CHECK (liveProbes == before + 2);
    }

    // The state has destroyed kept and the fixture its own probe. Had Lua also deleted the
    // published probe, the count would be one below the baseline.
    CHECK (liveProbes == before);
}

TEST_CASE ("Lua references: values, fields, conversions", "[script][bridge]")
{
    BridgeFixture f;
    auto* L = f.state();
    f.ok ("format = { wildcard = '*.sfz;*.xpm', version = 5, nan = 0/0, big = 1e300, flag = false, "
          "import = function (path, program) return program + 1 end }");

    auto format = luabridge::LuaRef::getGlobal (L, "format");
    CHECK (format.isTable());
    CHECK (format["wildcard"].cast<juce::String>() == "*.sfz;*.xpm");
    CHECK (format["version"].cast<int>() == 5);
    // Number casts do not raise: NaN becomes 0 and 1e300 saturates at the largest int.
    CHECK (format["nan"].cast<int>() == 0);
    CHECK (format["big"].cast<int>() == std::numeric_limits<int>::max());
    CHECK (format["missing"].isNil());
    CHECK_FALSE (format["flag"].cast<bool>());
    CHECK (format["import"].isFunction());
    CHECK (format["import"]("x", 4).cast<double>() == 5.0);
    // Casting to a class pointer gives null for a value of another type instead of raising an
    // error.
    CHECK (format["wildcard"].cast<Probe*>() == nullptr);

    format.setField ("version", 6);
    f.ok ("assert (format.version == 6)");

    auto probe = luabridge::LuaRef::getGlobal (L, "probe");
    CHECK (probe.cast<Probe*>() == &f.probe);
    CHECK (probe.cast<Other*>() == nullptr);
    CHECK (juce::String (probe.tostring()).startsWith ("Probe: "));

    // copies and moves keep the value alive independently
    auto copy = format;
    auto moved = std::move (copy);
    // This releases the C++ reference and the next script clears the global, so when the collector
    // runs only moved still holds the table.
    format = luabridge::LuaRef (L);
    f.ok ("format = nil; collectgarbage ()");
    CHECK (moved["version"].cast<int>() == 6);
    // Each reference operation must leave the Lua stack balanced, or entries would pile up here.
    CHECK (lua_gettop (L) == 0);
}
