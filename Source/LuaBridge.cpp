/*
 * Binds C++ classes, functions and values to Lua 5.1 and holds Lua values for C++. A class's
 * metatable sits in the registry under the address of its key: createClassTables builds it,
 * newObject attaches it to userdata, and getHeader decides whether a value is a live object before
 * its pointer is used. Member reads and writes run through indexObject and newIndexObject, whose
 * closures hold the method, getter and setter tables. LuaRef and Namespace own registry slots that
 * their destructors release, so the Lua state must outlive them. A class must be registered before
 * an object of it is pushed.
 */
#include "LuaBridge.h"

#include "KesmoUtils.h"

namespace luabridge
{
namespace
{
// Only the address matters: it is the registry key of the message handler, and cannot clash with a
// string or number key.
const char messageHandlerKey = 0;

// Copies the text by its length, so embedded zero bytes survive. The value stays on the stack;
// whoever builds the exception pops it afterwards.
std::string messageAtTop (lua_State* L)
{
    if (L == nullptr || lua_gettop (L) == 0)
        return "missing error";

    if (! lua_isstring (L, -1))
        return {};

    size_t length = 0;
    const char* text = lua_tolstring (L, -1, &length);
    return std::string (text, length);
}
} // namespace

//==============================================================================
LuaException::LuaException (lua_State* state, int errorCode)
    : L (state), code (errorCode), message (messageAtTop (state))
{
}

LuaException::LuaException (std::string text) : message (std::move (text)) {}

void setMessageHandler (lua_State* L, lua_CFunction handler)
{
    lua_pushlightuserdata (L, const_cast<char*> (&messageHandlerKey));

    // Storing nil removes the registry entry, so pcall then runs without a handler.
    if (handler != nullptr)
        lua_pushcfunction (L, handler);
    else
        lua_pushnil (L);

    lua_rawset (L, LUA_REGISTRYINDEX);
}

int pcall (lua_State* L, int nargs, int nresults)
{
    // An absolute index, taken before anything else is pushed: with 5 values on the stack and
    // nargs 2, the function is at 3 and its arguments at 4 and 5.
    const int functionIndex = lua_gettop (L) - nargs;

    lua_pushlightuserdata (L, const_cast<char*> (&messageHandlerKey));
    lua_rawget (L, LUA_REGISTRYINDEX);

    if (! lua_isfunction (L, -1))
    {
        lua_pop (L, 1);
        return lua_pcall (L, nargs, nresults, 0);
    }

    // The handler takes the function's place and moves the function and arguments up by one; in
    // the example the handler is at 3 and the function at 4.
    lua_insert (L, functionIndex);
    const int status = lua_pcall (L, nargs, nresults, functionIndex);
    // The call replaced only what lay above the handler, so its index still holds. Removing it
    // moves the results, or the error message, down to where the function was.
    lua_remove (L, functionIndex);
    return status;
}

//==============================================================================
namespace detail
{
ObjectHeader* getHeader (lua_State* L, int index) noexcept
{
    // The size is checked first because a smaller userdata of another library would be read past
    // its end.
    if (lua_type (L, index) != LUA_TUSERDATA || lua_objlen (L, index) < sizeof (ObjectHeader))
        return nullptr;

    auto* header = static_cast<ObjectHeader*> (lua_touserdata (L, index));

    // The object is null both before its constructor has finished and after collection, so neither
    // state passes as a live object.
    if (header->magic != objectMagic || header->classKey == nullptr || header->object == nullptr)
        return nullptr;

    return header;
}

const char* typeName (lua_State* L, int index)
{
    if (auto* header = getHeader (L, index))
    {
        pushClassMetatable (L, header->classKey);

        if (lua_istable (L, -1))
        {
            lua_getfield (L, -1, "__name");
            const char* name = lua_tostring (L, -1); // kept alive by the metatable
            lua_pop (L, 2);

            if (name != nullptr)
                return name;
        }
        else
        {
            lua_pop (L, 1);
        }
    }

    return luaL_typename (L, index);
}

void typeError (lua_State* L, int index, const char* expected)
{
    const char* message = lua_pushfstring (L, "%s expected, got %s", expected, typeName (L, index));
    luaL_argerror (L, index, message);
    std::abort(); // not reached: luaL_argerror raises
}

void pushClassMetatable (lua_State* L, const void* classKey)
{
    lua_pushlightuserdata (L, const_cast<void*> (classKey));
    lua_rawget (L, LUA_REGISTRYINDEX);
}

ObjectHeader* newObject (lua_State* L, const void* classKey, std::size_t extra)
{
    auto* header = static_cast<ObjectHeader*> (lua_newuserdata (L, sizeof (ObjectHeader) + extra));
    // The header is filled before the metatable is attached, so __gc never meets unset fields. The
    // caller sets object and destroy later: if a constructor throws, collectObject finds a null
    // object and destroys nothing.
    header->magic = objectMagic;
    header->classKey = classKey;
    header->object = nullptr;
    header->destroy = nullptr;

    pushClassMetatable (L, classKey);

    if (! lua_istable (L, -1))
        luaL_error (L, "class not registered");

    lua_setmetatable (L, -2);
    return header;
}

int noMemberError (lua_State* L, int keyIndex)
{
    // lua_tostring gives null for other types, so such a key is named by its type instead.
    const char* name = (lua_type (L, keyIndex) == LUA_TSTRING || lua_type (L, keyIndex) == LUA_TNUMBER)
                           ? lua_tostring (L, keyIndex)
                           : luaL_typename (L, keyIndex);
    return luaL_error (L, "no member named '%s'", name);
}

namespace
{
// Upvalue 1 holds the methods and upvalue 2 the getters. A method hides a property of the same
// name, and an unknown name reads as nil, while writing one raises an error.
int indexObject (lua_State* L)
{
    lua_pushvalue (L, 2);
    lua_rawget (L, lua_upvalueindex (1));

    if (! lua_isnil (L, -1))
        return 1;

    lua_pop (L, 1);
    lua_pushvalue (L, 2);
    lua_rawget (L, lua_upvalueindex (2));

    if (lua_isfunction (L, -1))
    {
        lua_pushvalue (L, 1);
        lua_call (L, 1, 1);
        return 1;
    }

    lua_pushnil (L);
    return 1;
}

// Calls the setter with the object at index 1 and the value at index 2, where the bound setter
// functions read them. Method names and read-only properties have no setter and raise the error.
int newIndexObject (lua_State* L)
{
    lua_pushvalue (L, 2);
    lua_rawget (L, lua_upvalueindex (1));

    if (! lua_isfunction (L, -1))
        return noMemberError (L, 2);

    lua_pushvalue (L, 1);
    lua_pushvalue (L, 3);
    lua_call (L, 2, 0);
    return 0;
}

int newIndexClass (lua_State* L)
{
    return noMemberError (L, 2);
}

int collectObject (lua_State* L)
{
    if (auto* header = getHeader (L, 1))
    {
        auto destroy = header->destroy;
        auto* object = header->object;
        // Cleared before the destructor runs, so that Lua code reached from it, or a second call,
        // no longer finds a live object.
        header->classKey = nullptr;
        header->object = nullptr;
        header->destroy = nullptr;

        if (destroy != nullptr)
            destroy (object);
    }

    return 0;
}

int objectToString (lua_State* L)
{
    // The address printed is the userdata's, so two references to one C++ object print
    // differently.
    if (getHeader (L, 1) != nullptr)
        lua_pushfstring (L, "%s: %p", typeName (L, 1), lua_touserdata (L, 1));
    else
        lua_pushstring (L, luaL_typename (L, 1));

    return 1;
}
} // namespace

void createClassTables (lua_State* L, const void* classKey, const char* name)
{
    lua_newtable (L); // metatable of the objects
    const int meta = lua_gettop (L);

    lua_newtable (L);
    lua_setfield (L, meta, "__methods");
    lua_newtable (L);
    lua_setfield (L, meta, "__getters");
    lua_newtable (L);
    lua_setfield (L, meta, "__setters");

    lua_pushstring (L, name);
    lua_setfield (L, meta, "__name");

    // The order of these two pushes sets the upvalue numbers that indexObject relies on. The
    // closures share the tables with the metatable, so members registered later also reach
    // existing objects.
    lua_getfield (L, meta, "__methods");
    lua_getfield (L, meta, "__getters");
    lua_pushcclosure (L, &indexObject, 2);
    lua_setfield (L, meta, "__index");

    lua_getfield (L, meta, "__setters");
    lua_pushcclosure (L, &newIndexObject, 1);
    lua_setfield (L, meta, "__newindex");

    lua_pushcfunction (L, &collectObject);
    lua_setfield (L, meta, "__gc");
    lua_pushcfunction (L, &objectToString);
    lua_setfield (L, meta, "__tostring");

    // getmetatable gives false, setmetatable refuses
    lua_pushboolean (L, 0);
    lua_setfield (L, meta, "__metatable");

    // the class table: closed, its methods readable (Class.method (object))
    lua_newtable (L);
    lua_newtable (L);
    lua_getfield (L, meta, "__methods");
    lua_setfield (L, -2, "__index");
    lua_pushcfunction (L, &newIndexClass);
    lua_setfield (L, -2, "__newindex");
    // This hides the metatable from scripts only; lua_getmetatable ignores the field, so
    // addConstructor can still add __call.
    lua_pushboolean (L, 0);
    lua_setfield (L, -2, "__metatable");
    lua_setmetatable (L, -2);
    lua_setfield (L, meta, "__class");

    lua_pushlightuserdata (L, const_cast<void*> (classKey));
    lua_pushvalue (L, meta);
    lua_rawset (L, LUA_REGISTRYINDEX);
    lua_pop (L, 1);
}
} // namespace detail

//==============================================================================
juce::String Stack<juce::String>::get (lua_State* L, int index)
{
    if (lua_isnoneornil (L, index))
        return {};

    if (! lua_isstring (L, index))
        detail::typeError (L, index, "string");

    // A Lua string is any bytes: ill-formed UTF-8 is repaired here, before JUCE's decoder (which
    // trusts every lead byte) reads it.
    size_t length = 0;
    // A number in this slot is turned into a string in place.
    const char* text = lua_tolstring (L, index, &length);
    return KesmoUtils::stringFromUtf8 (text, juce::jmin (length, (size_t) std::numeric_limits<int>::max()));
}

void Stack<juce::String>::push (lua_State* L, const juce::String& value)
{
    lua_pushlstring (L, value.toRawUTF8(), value.getNumBytesAsUTF8());
}

std::string Stack<std::string>::get (lua_State* L, int index)
{
    size_t length = 0;
    // Unlike the juce::String version, nil or a missing argument raises an argument error here.
    const char* text = luaL_checklstring (L, index, &length);
    return std::string (text, length);
}

void Stack<std::string>::push (lua_State* L, const std::string& value)
{
    lua_pushlstring (L, value.data(), value.size());
}

//==============================================================================
LuaRef::LuaRef (const LuaRef& other) : L (other.L)
{
    // Each copy takes a registry slot of its own, so either one can be released without touching
    // the other.
    if (other.ref != LUA_NOREF)
    {
        other.push();
        ref = luaL_ref (L, LUA_REGISTRYINDEX);
    }
}

LuaRef::LuaRef (LuaRef&& other) noexcept : L (other.L), ref (other.ref)
{
    other.ref = LUA_NOREF;
}

LuaRef& LuaRef::operator= (const LuaRef& other)
{
    if (this != &other)
    {
        // The copy is made first: if it raises a Lua error, this reference still holds its old
        // value.
        LuaRef copy (other);
        *this = std::move (copy);
    }

    return *this;
}

LuaRef& LuaRef::operator= (LuaRef&& other) noexcept
{
    if (this != &other)
    {
        // The old slot is released before L is overwritten, since it belongs to the old state. The
        // two constants mean that no slot is held.
        if (ref != LUA_NOREF && ref != LUA_REFNIL)
            luaL_unref (L, LUA_REGISTRYINDEX, ref);

        L = other.L;
        ref = other.ref;
        other.ref = LUA_NOREF;
    }

    return *this;
}

LuaRef::~LuaRef()
{
    if (ref != LUA_NOREF && ref != LUA_REFNIL)
        luaL_unref (L, LUA_REGISTRYINDEX, ref);
}

LuaRef LuaRef::fromStack (lua_State* L, int index)
{
    lua_pushvalue (L, index);
    return popFromStack (L);
}

LuaRef LuaRef::popFromStack (lua_State* L)
{
    LuaRef r (L);
    // luaL_ref pops the value; for nil it takes no slot and returns LUA_REFNIL, which push turns
    // back into nil.
    r.ref = luaL_ref (L, LUA_REGISTRYINDEX);
    return r;
}

LuaRef LuaRef::newTable (lua_State* L)
{
    lua_newtable (L);
    return popFromStack (L);
}

LuaRef LuaRef::getGlobal (lua_State* L, const char* name)
{
    lua_getglobal (L, name);
    return popFromStack (L);
}

void LuaRef::push() const
{
    if (ref == LUA_NOREF)
        lua_pushnil (L);
    else
        lua_rawgeti (L, LUA_REGISTRYINDEX, ref);
}

void LuaRef::push (lua_State* target) const
{
    push();

    // lua_xmove works only between threads of the same Lua state, so target must be L or a
    // coroutine related to it.
    if (target != L)
        lua_xmove (L, target, 1);
}

int LuaRef::type() const
{
    push();
    const int t = lua_type (L, -1);
    lua_pop (L, 1);
    return t;
}

std::string LuaRef::tostring() const
{
    // The lookup is unprotected; only the call is protected. A script may have replaced the
    // global, and a result that is neither string nor number gives empty text.
    lua_getglobal (L, "tostring");
    push();

    if (pcall (L, 1, 1) != 0)
    {
        // The exception copies the message while it is still on the stack; the pop then leaves the
        // stack as it was found.
        LuaException e (L, 1);
        lua_pop (L, 1);
        throw e;
    }

    size_t length = 0;
    const char* text = lua_tolstring (L, -1, &length);
    std::string result = text != nullptr ? std::string (text, length) : std::string();
    lua_pop (L, 1);
    return result;
}

int LuaRef::length() const
{
    push();
    const auto n = lua_objlen (L, -1);
    lua_pop (L, 1);
    return (int) juce::jmin (n, (size_t) std::numeric_limits<int>::max());
}

//==============================================================================
Namespace getGlobalNamespace (lua_State* L)
{
    // LUA_NOREF makes push use the globals table, and the null parent marks the outermost level,
    // on which endNamespace must not be called.
    return Namespace (L, nullptr, LUA_NOREF);
}

Namespace::~Namespace()
{
    if (ref != LUA_NOREF)
        luaL_unref (L, LUA_REGISTRYINDEX, ref);
}

void Namespace::push() const
{
    if (ref == LUA_NOREF)
        lua_pushvalue (L, LUA_GLOBALSINDEX);
    else
        lua_rawgeti (L, LUA_REGISTRYINDEX, ref);
}

Namespace Namespace::beginNamespace (const char* name)
{
    push();
    lua_pushstring (L, name);
    lua_rawget (L, -2);

    // Anything but a table under this name is replaced by a new table.
    if (! lua_istable (L, -1))
    {
        lua_pop (L, 1);
        lua_newtable (L);
        lua_pushstring (L, name);
        lua_pushvalue (L, -2);
        // The stack is now parent, child, name, child, so -4 is the parent table. One child
        // remains for luaL_ref to take.
        lua_rawset (L, -4);
    }

    const int child = luaL_ref (L, LUA_REGISTRYINDEX);
    lua_pop (L, 1);
    // The child keeps a plain pointer to this object, which must therefore stay in place until the
    // child is done with it.
    return Namespace (L, this, child);
}

Namespace& Namespace::endNamespace()
{
    jassert (parent != nullptr);
    return *parent;
}

namespace
{
int callGuardedCFunction (lua_State* L)
{
    // The function runs in this same call frame, so it sees the script's arguments from index 1
    // and its result count passes straight through.
    return detail::guarded (L, [L] { return detail::upvalue<lua_CFunction> (L) (L); });
}
} // namespace

Namespace& Namespace::addCFunction (const char* name, lua_CFunction fn)
{
    detail::pushUpvalue (L, fn);
    lua_pushcclosure (L, &callGuardedCFunction, 1);
    return setMember (name);
}

Namespace& Namespace::setMember (const char* name)
{
    push();
    lua_pushstring (L, name);
    // Above the value now lie the table and the name, so -3 is the value. The final pop removes
    // both the table and the original value.
    lua_pushvalue (L, -3);
    lua_rawset (L, -3);
    lua_pop (L, 2);
    return *this;
}
} // namespace luabridge
