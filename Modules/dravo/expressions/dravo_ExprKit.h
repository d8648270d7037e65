#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dravo
{

/** A small formula kit: named values, functions made by factories, and an expression tree built by
    a parser and evaluated in IEEE double arithmetic.

    Grammar (ASCII only; spaces, tabs and line breaks between tokens are ignored):
        expression := term (('+' | '-') term)*
        term       := unary (('*' | '/') unary)*
        unary      := ('+' | '-') unary | power
        power      := primary ('^' unary)?            right-associative: 2^3^2 = 2^9, -2^2 = -4
        primary    := number | name | name '(' [expression (',' expression)*] ')' | '(' expression ')'
        number     := digits ['.' digits] | '.' digits, then optionally ('e' | 'E') ['+' | '-'] digits
        name       := letter or '_', then letters, digits or '_' (case-sensitive)

    A name in a formula must be a value of the value list or, before '(', a function of the function
    list. Nesting and the height of the tree are limited (maxNesting, maxTreeHeight), so hostile text fails to parse
    instead of exhausting the stack. Parsing throws ExprKit::SyntaxError; evaluation throws nothing.
*/
namespace ExprKit
{

/** Thrown by Expression::Parse and FunctionNode::Parse on text that does not make a formula. */
class SyntaxError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Levels of nesting (parentheses, signs, exponents, call arguments) that a formula may have. */
constexpr int maxNesting = 256;

/** Levels of the finished tree (a chain a+b+c+... grows one level per operator). */
constexpr int maxTreeHeight = 1024;

/** True for a name that formulas can use (see the grammar above). */
bool IsValidName (const std::string& name);

/** The number at the start of the text as the C locale reads it, whatever locale the application
    set: IEEE rounding, overflow to infinity, gradual underflow, 0 where no number starts. */
double ReadNumber (const std::string& text);

//==================================================================================================
/** Named doubles, each a variable or a constant. A value's address stays put for the life of the
    list: adding values never moves the ones already there.
*/
class ValueList
{
public:
    ValueList() = default;

    /** Adds the constants "E" and "PI". */
    void AddDefaultValues();

    /** Adds a value; false (and nothing added) when the name is unusable in formulas or taken. */
    bool Add (const std::string& name, double value, bool isConstant);

    /** The address of the named variable, or null when there is none or the name is a constant. */
    double* GetAddress (const std::string& name);

    /** The address of the named value, constants included (for reading), or null. */
    const double* GetValueAddress (const std::string& name) const;

    bool IsConstant (const std::string& name) const;

private:
    struct Entry
    {
        std::string name;
        double value;
        bool constant;
    };

    const Entry* find (const std::string& name) const;

    std::deque<Entry> entries;

    ValueList (const ValueList&) = delete;
    ValueList& operator= (const ValueList&) = delete;
};

class Expression;
class FunctionNode;

//==================================================================================================
/** A node of an expression tree. */
class Node
{
public:
    virtual ~Node() = default;

    double Evaluate() { return DoEvaluate(); }

    /** Levels of the tree from this node down (1 for a leaf). */
    int GetHeight() const noexcept { return height; }

protected:
    virtual double DoEvaluate() = 0;

private:
    friend class Parser;
    int height = 1;
};

//==================================================================================================
/** A function call in an expression tree. A factory creates the node and declares how many value
    arguments it takes; the parser hands over the argument nodes, in the order written.
*/
class FunctionNode : public Node
{
public:
    explicit FunctionNode (Expression* owner) : expression (owner) {}

    /** Accepted numbers of value arguments. */
    void SetArgumentCount (int minimumValueArguments, int maximumValueArguments);

    /** Takes the argument nodes; throws SyntaxError when their number is not accepted. */
    virtual void Parse (std::vector<std::unique_ptr<Node>> arguments);

    int GetMinimumArguments() const noexcept { return minimumArguments; }
    int GetMaximumArguments() const noexcept { return maximumArguments; }

protected:
    size_t GetArgumentCount() const noexcept { return argumentNodes.size(); }

    /** The argument node at index (0 for the first written), which must exist. */
    Node& GetArgument (size_t index) { return *argumentNodes[index]; }

    Expression* GetExpression() const noexcept { return expression; }

private:
    Expression* expression;
    std::vector<std::unique_ptr<Node>> argumentNodes;
    int minimumArguments = 0, maximumArguments = 0;
};

//==================================================================================================
/** Makes the nodes of one named function. Factories live in a FunctionList, which owns them. */
class FunctionFactory
{
public:
    virtual ~FunctionFactory() = default;

    virtual std::string GetName() const = 0;

    /** A new node bound to the expression, with its argument counts declared. */
    std::unique_ptr<FunctionNode> Create (Expression* expression)
    {
        return std::unique_ptr<FunctionNode> (DoCreate (expression));
    }

protected:
    /** Returns a new node (the caller takes ownership) that has called SetArgumentCount. */
    virtual FunctionNode* DoCreate (Expression* expression) = 0;
};

//==================================================================================================
/** The functions a parser may use, owning their factories.

    The default functions (all of one to two value arguments, standard library semantics):
        abs, sqrt, exp, ln (natural), log10, log2, sin, cos, tan, asin, acos, atan, sinh, cosh,
        tanh, floor, ceil, round (halves away from 0), trunc (one argument);
        atan2(y, x), min, max, mod (fmod, sign of the first), hypot (two arguments).
*/
class FunctionList
{
public:
    FunctionList() = default;
    ~FunctionList();

    void AddDefaultFunctions();

    /** Takes ownership of the factory. Returns false, and deletes the factory, when it is null, its
        name is unusable in formulas or a function of that name is already listed.
    */
    bool Add (FunctionFactory* factory);

    /** The factory of the named function, or null. */
    FunctionFactory* Find (const std::string& name) const;

    size_t Size() const noexcept { return factories.size(); }

private:
    std::vector<std::unique_ptr<FunctionFactory>> factories;

    FunctionList (const FunctionList&) = delete;
    FunctionList& operator= (const FunctionList&) = delete;
};

//==================================================================================================
/** One parsed formula, attached to a value list and a function list that must outlive it. */
class Expression
{
public:
    Expression();
    ~Expression();

    void SetValueList (ValueList* values) noexcept { valueList = values; }
    void SetFunctionList (FunctionList* functions) noexcept { functionList = functions; }
    ValueList* GetValueList() const noexcept { return valueList; }
    FunctionList* GetFunctionList() const noexcept { return functionList; }

    /** Replaces the formula with the parsed text. Throws SyntaxError when the text does not parse;
        the expression is then empty.
    */
    void Parse (const std::string& text);

    /** Empties the expression. */
    void Clear();

    bool IsEmpty() const noexcept { return root == nullptr; }

    /** The formula's value; 0 for an empty expression. */
    double Evaluate();

private:
    ValueList* valueList = nullptr;
    FunctionList* functionList = nullptr;
    std::unique_ptr<Node> root;

    Expression (const Expression&) = delete;
    Expression& operator= (const Expression&) = delete;
};

} // namespace ExprKit
} // namespace Dravo
