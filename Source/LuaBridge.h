#pragma once

#include <juce_core/juce_core.h>

#include <lua.hpp>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

/**
    A small binding layer between Lua and C++: classes with properties and methods, functions in
    (namespace) tables, and references to Lua values held from C++.

    The program links the C++ build of Lua 5.1, in which a Lua error unwinds as a C++ exception, so
    destructors of the C++ frames it passes run. Every function bound here therefore follows two
    rules: it never catches Lua's own exception (there is no catch (...) anywhere), and it turns a
    C++ exception derived from std::exception into a Lua error carrying its text, so that nothing
    but Lua's exception ever crosses the interpreter.

    Objects seen by Lua are full userdata that start with a header naming their class; an argument
    is accepted as an object of class T only when it is such a userdata made for T, so nil, plain
    tables, other classes' objects and userdata with a forged metatable all give the argument error
    "T expected, got <type>". Classes are closed: assigning a member that has no setter raises
    "no member named '<name>'".
*/
namespace luabridge
{
//==============================================================================
/** A Lua error seen from C++: the message of a failed protected call, or of an error raised
    outside any protected call (through the state's panic function). */
class LuaException : public std::exception
{
public:
    /** Takes the value at the top of the stack as the message ("missing error" when the stack is
        empty; a value that is neither a string nor a number gives an empty message). */
    LuaException (lua_State* L, int errorCode);

    explicit LuaException (std::string message);

    const char* what() const noexcept override { return message.c_str(); }

    lua_State* state() const noexcept { return L; }
    int errorCode() const noexcept { return code; }

private:
    lua_State* L = nullptr;
    int code = 0;
    std::string message;
};

/** Sets the message handler used by the protected calls made through LuaRef (and by
    luabridge::pcall); without one, those calls run with no handler. */
void setMessageHandler (lua_State* L, lua_CFunction handler);

/** A protected call of the function below nargs arguments, with the state's message handler
    inserted under it and removed afterwards. Returns Lua's status code; on failure the message is
    left at the top of the stack. */
int pcall (lua_State* L, int nargs, int nresults);

//==============================================================================
namespace detail
{
struct ObjectHeader
{
    std::uint64_t magic;
    const void* classKey; // null once the object has been destroyed
    void* object;
    void (*destroy) (void*); // null for references to objects that C++ owns
};

constexpr std::uint64_t objectMagic = 0x4b65736d6f4c7561ull;

/** The header of our object at index, or null when the value is not one of ours (alive). */
ObjectHeader* getHeader (lua_State* L, int index) noexcept;

/** The name of the value's type for error messages: its class name for our objects. */
const char* typeName (lua_State* L, int index);

/** Raises the argument error "<expected> expected, got <type>". */
[[noreturn]] void typeError (lua_State* L, int index, const char* expected);

/** Registry and naming of the classes: one key per C++ type. */
template <class T>
struct ClassInfo
{
    static const void* key() noexcept
    {
        static const char k = 0;
        return &k;
    }

    static std::string& name()
    {
        static std::string n;
        return n;
    }
};

/** Pushes the metatable of the class with this key (nil when not registered). */
void pushClassMetatable (lua_State* L, const void* classKey);

/** Makes a new object userdata with room for `extra` bytes after its header and the class's
    metatable; returns the header. */
ObjectHeader* newObject (lua_State* L, const void* classKey, std::size_t extra);

template <class T>
T* checkObject (lua_State* L, int index, bool nilAllowed)
{
    if (nilAllowed && lua_isnoneornil (L, index))
        return nullptr;

    auto* header = getHeader (L, index);

    if (header == nullptr || header->classKey != ClassInfo<T>::key())
        typeError (L, index, ClassInfo<T>::name().c_str());

    return static_cast<T*> (header->object);
}

/** Converts a Lua number to an integer type: values beyond the type saturate, fractions are
    truncated toward zero, NaN gives 0. */
template <class Int>
Int toInteger (lua_Number n) noexcept
{
    if (n != n)
        return 0;

    if (n <= (lua_Number) std::numeric_limits<Int>::min())
        return std::numeric_limits<Int>::min();

    if (n >= (lua_Number) std::numeric_limits<Int>::max())
        return std::numeric_limits<Int>::max();

    return (Int) n;
}

/** The same for an argument, where NaN is an argument error. */
template <class Int>
Int checkInteger (lua_State* L, int index)
{
    const auto n = luaL_checknumber (L, index);

    if (n != n)
        luaL_argerror (L, index, "number has no integer representation");

    return toInteger<Int> (n);
}

/** Runs a bound function: C++ exceptions become Lua errors with their text. */
template <class Fn>
int guarded (lua_State* L, Fn&& fn)
{
    std::string failure;

    try
    {
        return fn();
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }

    return luaL_error (L, "%s", failure.c_str());
}
} // namespace detail

class LuaRef;

//==============================================================================
/** Conversions between Lua values and C++ types: get checks an argument (raising Lua's argument
    errors), push pushes a result. Object pointers of registered classes accept nil as null. */
template <class T, class Enable = void>
struct Stack
{
    // T* and const T* of registered classes
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_integral<T>::value && ! std::is_same<T, bool>::value>>
{
    static T get (lua_State* L, int index) { return detail::checkInteger<T> (L, index); }
    static void push (lua_State* L, T value) { lua_pushnumber (L, (lua_Number) value); }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point<T>::value>>
{
    static T get (lua_State* L, int index) { return (T) luaL_checknumber (L, index); }
    static void push (lua_State* L, T value) { lua_pushnumber (L, (lua_Number) value); }
};

template <>
struct Stack<bool>
{
    static bool get (lua_State* L, int index) { return lua_toboolean (L, index) != 0; }
    static void push (lua_State* L, bool value) { lua_pushboolean (L, value ? 1 : 0); }
};

/** Text: a string or a number; nil (or no value) stands for the empty text. */
template <>
struct Stack<juce::String>
{
    static juce::String get (lua_State* L, int index);
    static void push (lua_State* L, const juce::String& value);
};

/** Bytes: a string or a number, required. */
template <>
struct Stack<std::string>
{
    static std::string get (lua_State* L, int index);
    static void push (lua_State* L, const std::string& value);
};

template <class T>
struct Stack<T*, std::enable_if_t<std::is_class<T>::value>>
{
    using Plain = std::remove_const_t<T>;

    static T* get (lua_State* L, int index) { return detail::checkObject<Plain> (L, index, true); }

    /** Pushes a reference to an object that C++ owns (nil for null); Lua never destroys it. */
    static void push (lua_State* L, T* object)
    {
        if (object == nullptr)
        {
            lua_pushnil (L);
            return;
        }

        auto* header = detail::newObject (L, detail::ClassInfo<Plain>::key(), 0);
        header->object = const_cast<Plain*> (object);
    }
};

template <class T>
struct Stack<T&,
             std::enable_if_t<std::is_class<T>::value && ! std::is_same<std::decay_t<T>, juce::String>::value
                              && ! std::is_same<std::decay_t<T>, std::string>::value
                              && ! std::is_same<std::decay_t<T>, LuaRef>::value>>
{
    using Plain = std::remove_const_t<T>;

    static T& get (lua_State* L, int index) { return *detail::checkObject<Plain> (L, index, false); }
};

template <>
struct Stack<const juce::String&> : Stack<juce::String>
{
};

template <>
struct Stack<const std::string&> : Stack<std::string>
{
};

//==============================================================================
/**
    A reference to a Lua value, kept alive in the registry while the reference exists. Reading a
    field (operator[], getField) may run metamethods; outside a protected call an error there
    reaches the panic function, which the script engine turns into a thrown LuaException. Calls
    (operator()) are always protected, with the state's message handler, and throw a LuaException
    on failure.
*/
class LuaRef
{
public:
    /** nil */
    explicit LuaRef (lua_State* L) noexcept : L (L) {}

    LuaRef (const LuaRef& other);
    LuaRef (LuaRef&& other) noexcept;
    LuaRef& operator= (const LuaRef& other);
    LuaRef& operator= (LuaRef&& other) noexcept;
    ~LuaRef();

    /** A reference to the value at index (which stays on the stack). */
    static LuaRef fromStack (lua_State* L, int index);

    /** Pops the top value into a reference. */
    static LuaRef popFromStack (lua_State* L);

    static LuaRef newTable (lua_State* L);
    static LuaRef getGlobal (lua_State* L, const char* name);

    lua_State* state() const noexcept { return L; }

    /** Pushes the value (nil for a null reference). */
    void push() const;
    void push (lua_State* target) const;

    int type() const;
    bool isNil() const { return type() == LUA_TNIL; }
    bool isTable() const { return type() == LUA_TTABLE; }
    bool isFunction() const { return type() == LUA_TFUNCTION; }
    bool isString() const { return type() == LUA_TSTRING; }
    bool isNumber() const { return type() == LUA_TNUMBER; }
    bool isBool() const { return type() == LUA_TBOOLEAN; }
    bool isUserdata() const { return type() == LUA_TUSERDATA; }

    /** The value as text as the global tostring makes it. */
    std::string tostring() const;

    /** Lenient conversions: numbers saturate (NaN gives 0), a string or number converts to text,
        anything else gives the type's empty value; objects of another class give null. */
    template <class T>
    T cast() const;

    /** The field key of this value (t[key], metamethods included). */
    template <class K>
    LuaRef operator[] (const K& key) const
    {
        push();
        pushValue (key);
        lua_gettable (L, -2);
        auto result = popFromStack (L);
        lua_pop (L, 1);
        return result;
    }

    /** t[key] = value, metamethods included. */
    template <class K, class V>
    void setField (const K& key, const V& value) const
    {
        push();
        pushValue (key);
        pushValue (value);
        lua_settable (L, -3);
        lua_pop (L, 1);
    }

    /** Raw set of t[key] = value. */
    template <class K, class V>
    void rawset (const K& key, const V& value) const
    {
        push();
        pushValue (key);
        pushValue (value);
        lua_rawset (L, -3);
        lua_pop (L, 1);
    }

    /** The length operator's raw result (lua_objlen). */
    int length() const;

    /** A protected call with the arguments; throws LuaException on failure. Returns the first
        result (nil when there is none). */
    template <class... Args>
    LuaRef operator() (const Args&... args) const
    {
        push();
        (pushValue (args), ...);

        if (pcall (L, (int) sizeof...(Args), 1) != 0)
        {
            LuaException e (L, 1);
            lua_pop (L, 1);
            throw e;
        }

        return popFromStack (L);
    }

    template <class V>
    void pushValue (const V& value) const
    {
        pushAny (L, value);
    }

    static void pushAny (lua_State* L, const LuaRef& value) { value.push (L); }
    static void pushAny (lua_State* L, const char* value) { lua_pushstring (L, value); }
    static void pushAny (lua_State* L, std::nullptr_t) { lua_pushnil (L); }

    template <class V>
    static void pushAny (lua_State* L, const V& value)
    {
        Stack<V>::push (L, value);
    }

private:
    lua_State* L = nullptr;
    int ref = LUA_NOREF;
};

template <>
struct Stack<LuaRef>
{
    static LuaRef get (lua_State* L, int index) { return LuaRef::fromStack (L, index); }
    static void push (lua_State* L, const LuaRef& value) { value.push (L); }
};

template <>
struct Stack<const LuaRef&> : Stack<LuaRef>
{
};

//==============================================================================
namespace detail
{
/** Reads the arguments of a bound call from consecutive stack slots; a lua_State* parameter
    receives the state and takes no slot. */
template <class A>
struct ArgReader
{
    using Value = std::decay_t<A>;

    static decltype (auto) read (lua_State* L, int& index) { return Stack<A>::get (L, index++); }
};

template <>
struct ArgReader<lua_State*>
{
    static lua_State* read (lua_State* L, int&) { return L; }
};

template <class A>
using ArgValue =
    std::conditional_t<std::is_lvalue_reference<A>::value && std::is_class<std::remove_reference_t<A>>::value
                           && ! std::is_same<std::decay_t<A>, juce::String>::value
                           && ! std::is_same<std::decay_t<A>, std::string>::value
                           && ! std::is_same<std::decay_t<A>, LuaRef>::value,
                       A,
                       std::decay_t<A>>;

template <class... Args>
std::tuple<ArgValue<Args>...> readArgs (lua_State* L, int first)
{
    int index = first;
    (void) index;
    (void) L;
    return std::tuple<ArgValue<Args>...> { ArgReader<Args>::read (L, index)... };
}

template <class R>
struct ResultPusher
{
    template <class Call>
    static int run (lua_State* L, Call&& call)
    {
        Stack<std::decay_t<R>>::push (L, call());
        return 1;
    }
};

template <>
struct ResultPusher<void>
{
    template <class Call>
    static int run (lua_State*, Call&& call)
    {
        call();
        return 0;
    }
};

template <class F>
F& upvalue (lua_State* L, int n = 1)
{
    return *static_cast<F*> (lua_touserdata (L, lua_upvalueindex (n)));
}

template <class F>
void pushUpvalue (lua_State* L, const F& value)
{
    static_assert (std::is_trivially_copyable<F>::value, "bound callables must be plain pointers");
    auto* storage = lua_newuserdata (L, sizeof (F));
    std::memcpy (storage, &value, sizeof (F));
}

// Free functions: R (*)(Args...)
template <class R, class... Args>
int callFunction (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        using Fn = R (*) (Args...);
                        auto fn = upvalue<Fn> (L);
                        auto args = readArgs<Args...> (L, 1);
                        return ResultPusher<R>::run (L, [&]() -> R { return std::apply (fn, std::move (args)); });
                    });
}

// Methods: R (T::*)(Args...) [const], self at index 1
template <class T, class Fn, class R, class... Args>
int callMethod (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        auto fn = upvalue<Fn> (L);
                        T* self = checkObject<T> (L, 1, false);
                        auto args = readArgs<Args...> (L, 2);
                        return ResultPusher<R>::run (
                            L,
                            [&]() -> R
                            {
                                return std::apply ([&] (auto&&... a) -> R
                                                   { return (self->*fn) (std::forward<decltype (a)> (a)...); },
                                                   std::move (args));
                            });
                    });
}

// Functions taking the object first: R (*)(T*, Args...), self at index 1
template <class T, class R, class... Args>
int callObjectFunction (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        using Fn = R (*) (T*, Args...);
                        auto fn = upvalue<Fn> (L);
                        T* self = checkObject<std::remove_const_t<T>> (L, 1, false);
                        auto args = readArgs<Args...> (L, 2);
                        return ResultPusher<R>::run (L,
                                                     [&]() -> R
                                                     {
                                                         return std::apply (
                                                             [&] (auto&&... a) -> R
                                                             { return fn (self, std::forward<decltype (a)> (a)...); },
                                                             std::move (args));
                                                     });
                    });
}

template <class T, class U>
int getDataMember (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        auto member = upvalue<U T::*> (L);
                        T* self = checkObject<T> (L, 1, false);
                        Stack<U>::push (L, self->*member);
                        return 1;
                    });
}

template <class T, class U>
int setDataMember (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        auto member = upvalue<U T::*> (L);
                        T* self = checkObject<T> (L, 1, false);
                        self->*member = Stack<U>::get (L, 2);
                        return 0;
                    });
}

/** Builds a T inside a new object userdata that Lua owns (the collector destroys it) and leaves the
    object on the stack. */
template <class T, class... CtorArgs>
T* newOwnedObject (lua_State* L, CtorArgs&&... args)
{
    auto* header = newObject (L, ClassInfo<T>::key(), sizeof (T) + alignof (T));
    auto* raw = reinterpret_cast<char*> (header + 1);
    auto space = sizeof (T) + alignof (T);
    void* where = raw;
    std::align (alignof (T), sizeof (T), where, space);
    auto* object = new (where) T (std::forward<CtorArgs> (args)...);
    header->object = object;
    header->destroy = [] (void* p) { static_cast<T*> (p)->~T(); };
    return object;
}

template <class T, class... Args>
int construct (lua_State* L)
{
    return guarded (L,
                    [L]
                    {
                        // index 1 is the class table itself (called through __call)
                        auto args = readArgs<Args...> (L, 2);
                        std::apply ([L] (auto&&... a) { newOwnedObject<T> (L, std::forward<decltype (a)> (a)...); },
                                    std::move (args));
                        return 1;
                    });
}

int noMemberError (lua_State* L, int keyIndex);

/** Builds the metatable of a class's objects and the class table, kept in the registry. */
void createClassTables (lua_State* L, const void* classKey, const char* name);
} // namespace detail

//==============================================================================
class Namespace;

/** Registration of one class: methods, properties and an optional constructor. */
template <class T>
class Class
{
public:
    Class (Namespace& parent, lua_State* L, const char* name);

    /** Methods: member functions, or plain functions taking the object first. */
    template <class R, class... Args>
    Class& addFunction (const char* name, R (T::*fn) (Args...))
    {
        detail::pushUpvalue (L, fn);
        return addMethodClosure (name, &detail::callMethod<T, R (T::*) (Args...), R, Args...>);
    }

    template <class R, class... Args>
    Class& addFunction (const char* name, R (T::*fn) (Args...) const)
    {
        detail::pushUpvalue (L, fn);
        return addMethodClosure (name, &detail::callMethod<T, R (T::*) (Args...) const, R, Args...>);
    }

    template <class R, class... Args>
    Class& addFunction (const char* name, R (*fn) (T*, Args...))
    {
        detail::pushUpvalue (L, fn);
        return addMethodClosure (name, &detail::callObjectFunction<T, R, Args...>);
    }

    /** A method written against the Lua interface: int (T::*)(lua_State*), self at index 1. */
    Class& addCFunction (const char* name, int (T::*fn) (lua_State*))
    {
        detail::pushUpvalue (L, fn);
        return addMethodClosure (name,
                                 [] (lua_State* S) -> int
                                 {
                                     return detail::guarded (S,
                                                             [S]
                                                             {
                                                                 auto f = detail::upvalue<int (T::*) (lua_State*)> (S);
                                                                 T* self = detail::checkObject<T> (S, 1, false);
                                                                 return (self->*f) (S);
                                                             });
                                 });
    }

    /** A property read through a getter and, when a setter is given, written through it. */
    template <class R, class V>
    Class& addProperty (const char* name, R (T::*getter)() const, void (T::*setter) (V))
    {
        addProperty (name, getter);
        detail::pushUpvalue (L, setter);
        return addSetterClosure (name, &detail::callMethod<T, void (T::*) (V), void, V>);
    }

    template <class R>
    Class& addProperty (const char* name, R (T::*getter)() const)
    {
        detail::pushUpvalue (L, getter);
        return addGetterClosure (name, &detail::callMethod<T, R (T::*)() const, R>);
    }

    template <class R, class V>
    Class& addProperty (const char* name, R (*getter) (const T*), void (*setter) (T*, V))
    {
        addProperty (name, getter);
        detail::pushUpvalue (L, setter);
        return addSetterClosure (name, &detail::callObjectFunction<T, void, V>);
    }

    template <class R>
    Class& addProperty (const char* name, R (*getter) (const T*))
    {
        detail::pushUpvalue (L, getter);
        return addGetterClosure (name, &detail::callObjectFunction<const T, R>);
    }

    /** A data member, writable unless told otherwise. */
    template <class U>
    Class& addData (const char* name, U T::*member, bool writable = true)
    {
        detail::pushUpvalue (L, member);
        addGetterClosure (name, &detail::getDataMember<T, U>);

        if (writable)
        {
            detail::pushUpvalue (L, member);
            addSetterClosure (name, &detail::setDataMember<T, U>);
        }

        return *this;
    }

    /** Makes the class table callable: Class(args...) builds an object that Lua owns and the
        garbage collector destroys. */
    template <class... Args>
    Class& addConstructor()
    {
        pushStaticMetatable();
        lua_pushcfunction (L, (&detail::construct<T, Args...>) );
        lua_setfield (L, -2, "__call");
        lua_pop (L, 1);
        return *this;
    }

    Namespace& endClass() { return parent; }

private:
    Class& addMethodClosure (const char* name, lua_CFunction fn);
    Class& addGetterClosure (const char* name, lua_CFunction fn);
    Class& addSetterClosure (const char* name, lua_CFunction fn);
    void pushStaticMetatable();
    void addClosure (const char* tableField, const char* name, lua_CFunction fn);

    Namespace& parent;
    lua_State* L;
    const void* key;
};

/**
    A table of functions and classes, global or nested. An existing table of the name is reused
    (its members stay); members are set with raw sets.
*/
class Namespace
{
public:
    Namespace beginNamespace (const char* name);
    Namespace& endNamespace();

    template <class T>
    Class<T> beginClass (const char* name)
    {
        return Class<T> (*this, L, name);
    }

    template <class R, class... Args>
    Namespace& addFunction (const char* name, R (*fn) (Args...))
    {
        detail::pushUpvalue (L, fn);
        lua_pushcclosure (L, &detail::callFunction<R, Args...>, 1);
        return setMember (name);
    }

    /** A function written against the Lua interface; C++ exceptions it throws become Lua errors.
        Its own upvalue 1 holds the function pointer, so it must not use upvalues itself. */
    Namespace& addCFunction (const char* name, lua_CFunction fn);

    /** Pushes the namespace's table. */
    void push() const;

    lua_State* state() const noexcept { return L; }

private:
    friend Namespace getGlobalNamespace (lua_State*);
    template <class T>
    friend class Class;

    Namespace (lua_State* L, Namespace* parent, int ref) : L (L), parent (parent), ref (ref) {}

    /** Pops the top value into the table under name (raw set). */
    Namespace& setMember (const char* name);

    lua_State* L;
    Namespace* parent;
    int ref; // registry reference of the table; LUA_NOREF for the globals

public:
    Namespace (const Namespace&) = delete;
    Namespace (Namespace&& other) noexcept : L (other.L), parent (other.parent), ref (other.ref)
    {
        other.ref = LUA_NOREF;
    }
    ~Namespace();
};

Namespace getGlobalNamespace (lua_State* L);

/** Pushes a reference to an object that C++ owns, as an object of its registered class. */
template <class T>
void push (lua_State* L, T* object)
{
    Stack<T*>::push (L, object);
}

/** Pushes a copy of the value as an object of its registered class that Lua owns: the collector
    destroys the copy. */
template <class T>
void pushCopy (lua_State* L, const T& value)
{
    detail::newOwnedObject<T> (L, value);
}

/** Sets a global to a reference to an object that C++ owns. */
template <class T>
void setGlobal (lua_State* L, T* object, const char* name)
{
    push (L, object);
    lua_setglobal (L, name);
}

//==============================================================================
template <class T>
Class<T>::Class (Namespace& p, lua_State* state, const char* name)
    : parent (p), L (state), key (detail::ClassInfo<T>::key())
{
    detail::ClassInfo<T>::name() = name;

    detail::pushClassMetatable (L, key);
    const bool exists = ! lua_isnil (L, -1);
    lua_pop (L, 1);

    if (! exists)
        detail::createClassTables (L, key, name);

    // the class table, published in the namespace
    lua_pushlightuserdata (L, const_cast<void*> (key));
    lua_rawget (L, LUA_REGISTRYINDEX);
    lua_getfield (L, -1, "__class");
    lua_remove (L, -2);
    parent.setMember (name);
}

template <class T>
Class<T>& Class<T>::addMethodClosure (const char* name, lua_CFunction fn)
{
    addClosure ("__methods", name, fn);
    return *this;
}

template <class T>
Class<T>& Class<T>::addGetterClosure (const char* name, lua_CFunction fn)
{
    addClosure ("__getters", name, fn);
    return *this;
}

template <class T>
Class<T>& Class<T>::addSetterClosure (const char* name, lua_CFunction fn)
{
    addClosure ("__setters", name, fn);
    return *this;
}

template <class T>
void Class<T>::addClosure (const char* tableField, const char* name, lua_CFunction fn)
{
    // the upvalue is on the stack
    lua_pushcclosure (L, fn, 1);
    detail::pushClassMetatable (L, key);
    lua_getfield (L, -1, tableField);
    lua_pushstring (L, name);
    lua_pushvalue (L, -4);
    lua_rawset (L, -3);
    lua_pop (L, 3);
}

template <class T>
void Class<T>::pushStaticMetatable()
{
    detail::pushClassMetatable (L, key);
    lua_getfield (L, -1, "__class");
    lua_getmetatable (L, -1);
    lua_remove (L, -2);
    lua_remove (L, -2);
}

//==============================================================================
template <class T>
T LuaRef::cast() const
{
    push();
    struct Pop
    {
        lua_State* L;
        ~Pop() { lua_pop (L, 1); }
    } pop { L };

    if constexpr (std::is_same<T, bool>::value)
        return lua_toboolean (L, -1) != 0;
    else if constexpr (std::is_integral<T>::value)
        return detail::toInteger<T> (lua_tonumber (L, -1));
    else if constexpr (std::is_floating_point<T>::value)
        return (T) lua_tonumber (L, -1);
    else if constexpr (std::is_same<T, juce::String>::value || std::is_same<T, std::string>::value)
    {
        size_t length = 0;
        const char* text = lua_isstring (L, -1) ? lua_tolstring (L, -1, &length) : nullptr;

        if (text == nullptr)
            return {};

        if constexpr (std::is_same<T, std::string>::value)
            return std::string (text, length);
        else
            return juce::String::fromUTF8 (text, (int) juce::jmin (length, (size_t) std::numeric_limits<int>::max()));
    }
    else if constexpr (std::is_same<T, LuaRef>::value)
        return *this;
    else if constexpr (std::is_pointer<T>::value)
    {
        using Plain = std::remove_const_t<std::remove_pointer_t<T>>;
        auto* header = detail::getHeader (L, -1);
        return (header != nullptr && header->classKey == detail::ClassInfo<Plain>::key())
                   ? static_cast<T> (header->object)
                   : nullptr;
    }
    else
        static_assert (std::is_pointer<T>::value, "no conversion from a Lua value to this type");
}
} // namespace luabridge
