/*
 * Turns formula text into a tree of nodes and computes its value by recursion over that tree.
 * Expression::Parse runs a Parser over the text, which looks names up in the attached value and
 * function lists while it builds, so evaluation does no lookups. A variable enters the tree as the
 * address of its double, so a later change shows in the next evaluation without a new parse. The
 * lists must therefore be filled and attached before parsing, and the value list must live as long
 * as the tree. Errors in the text leave the parser as SyntaxError.
 */
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace Dravo
{
namespace ExprKit
{

namespace
{
// Plain ASCII ranges rather than isalpha, so the answer does not depend on the locale and bytes of
// accented letters are refused.
bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || isDigit (c);
}

/** The power of ten of the lexeme's leading significant digit (digits, an optional point and
    digits, an optional exponent), saturated: above 0 the number is large, below it small. */
long long leadingPowerOfTen (const std::string& lexeme)
{
    // Worked through: "123.4e5" counts three digits before the point, so 3 - 1 + 5 = 7 (1.234e7).
    // "0.005" counts two zeros after the point, so -2 - 1 = -3 (5e-3).
    long long power = 0, exponent = 0;
    bool point = false, significant = false, negativeExponent = false;
    size_t i = 0;

    for (; i < lexeme.size() && lexeme[i] != 'e' && lexeme[i] != 'E'; ++i)
    {
        if (lexeme[i] == '.')
        {
            point = true;
            continue;
        }

        // Stays true from the first nonzero digit on. Before it, zeros after the point lower the
        // power; after it, digits before the point raise it.
        significant = significant || lexeme[i] != '0';

        if (significant && ! point)
            ++power;
        else if (! significant && point)
            --power;
    }

    if (i < lexeme.size())
    {
        negativeExponent = i + 1 < lexeme.size() && lexeme[i + 1] == '-';

        // The cap keeps an exponent of many digits from overflowing long long; a million is
        // already far outside what a double can hold.
        for (++i; i < lexeme.size(); ++i)
            if (lexeme[i] >= '0' && lexeme[i] <= '9')
                exponent = std::min (exponent * 10 + (lexeme[i] - '0'), 1000000LL);
    }

    return power - 1 + (negativeExponent ? -exponent : exponent);
}

/** The number read without any locale, as the C locale reads it: IEEE rounding, gradual
    underflow, overflow to infinity and a total underflow to zero. */
double readNumberWithoutLocale (const std::string& lexeme)
{
    double value = 0.0;
    const auto read = std::from_chars (lexeme.data(), lexeme.data() + lexeme.size(), value);

    // from_chars reports the same error for too large and too small and leaves value untouched, so
    // the direction has to come from the text: "1e400" gives 400 and infinity, "1e-400" gives -400
    // and zero.
    if (read.ec == std::errc::result_out_of_range)
        return leadingPowerOfTen (lexeme) > 0 ? HUGE_VAL : 0.0;

    return read.ec == std::errc() ? value : 0.0;
}

//==================================================================================================
class ConstantNode : public Node
{
public:
    explicit ConstantNode (double v) : value (v) {}

protected:
    double DoEvaluate() override { return value; }

private:
    double value;
};

// Holds a borrowed address and reads it at each evaluation, which is how assigned variables reach
// a formula that is already parsed. The list that owns the double must outlive this node.
class ValueNode : public Node
{
public:
    explicit ValueNode (const double* a) : address (a) {}

protected:
    double DoEvaluate() override { return *address; }

private:
    const double* address;
};

class NegateNode : public Node
{
public:
    explicit NegateNode (std::unique_ptr<Node> n) : operand (std::move (n)) {}

protected:
    double DoEvaluate() override { return -operand->Evaluate(); }

private:
    std::unique_ptr<Node> operand;
};

// Owns both operands and evaluates the left one first. Division by zero is left to IEEE
// arithmetic, giving an infinity or NaN instead of an exception.
class BinaryNode : public Node
{
public:
    BinaryNode (char o, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
        : op (o), left (std::move (l)), right (std::move (r))
    {
    }

protected:
    double DoEvaluate() override
    {
        const auto a = left->Evaluate();
        const auto b = right->Evaluate();

        switch (op)
        {
            case '+':
                return a + b;
            case '-':
                return a - b;
            case '*':
                return a * b;
            case '/':
                return a / b;
            // The parser passes one of five operators, so what remains here is '^'.
            default:
                return std::pow (a, b);
        }
    }

private:
    char op;
    std::unique_ptr<Node> left, right;
};

//==================================================================================================
/** The default functions: one factory class for all of them, with the maths as a plain pointer. */
using Function1 = double (*) (double);
using Function2 = double (*) (double, double);

// One of the two pointers is set and the other is null; which one decides how many arguments are
// read. The factory declares the matching count, so Parse has refused a wrong number before
// GetArgument is reached.
class DefaultFunctionNode : public FunctionNode
{
public:
    DefaultFunctionNode (Expression* e, Function1 f1, Function2 f2) : FunctionNode (e), one (f1), two (f2) {}

protected:
    double DoEvaluate() override
    {
        if (one != nullptr)
            return one (GetArgument (0).Evaluate());

        const auto a = GetArgument (0).Evaluate();
        return two (a, GetArgument (1).Evaluate());
    }

private:
    Function1 one;
    Function2 two;
};

// Keeps the name as a bare pointer, so it has to be text of static lifetime, as the literals in
// AddDefaultFunctions are.
class DefaultFunctionFactory : public FunctionFactory
{
public:
    DefaultFunctionFactory (const char* n, Function1 f) : name (n), one (f) {}
    DefaultFunctionFactory (const char* n, Function2 f) : name (n), two (f) {}

    std::string GetName() const override { return name; }

protected:
    FunctionNode* DoCreate (Expression* e) override
    {
        auto* node = new DefaultFunctionNode (e, one, two);
        // Minimum and maximum are equal, so "sqrt(1, 2)" and "atan2(1)" both fail to parse.
        const int count = one != nullptr ? 1 : 2;
        node->SetArgumentCount (count, count);
        return node;
    }

private:
    const char* name;
    Function1 one = nullptr;
    Function2 two = nullptr;
};
} // namespace

/** Without a C locale object (newlocale can fail), the same is read without one. */
double ReadNumber (const std::string& text)
{
    // Created once, on the first call, and kept for the rest of the process. Passing it explicitly
    // means a locale with a decimal comma cannot make "1.5" read as 1.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);

    if (cLocale == (locale_t) 0)
        return readNumberWithoutLocale (text);

    return strtod_l (text.c_str(), nullptr, cLocale);
}

// Both lists check names with this before storing them, so an entry that the parser could not
// spell is not accepted. The characters are the ones parseName reads.
bool IsValidName (const std::string& name)
{
    if (name.empty() || ! isNameStart (name[0]))
        return false;

    for (auto c : name)
        if (! isNameChar (c))
            return false;

    return true;
}

//==================================================================================================
void ValueList::AddDefaultValues()
{
    Add ("E", 2.718281828459045, true);
    Add ("PI", 3.141592653589793, true);
}

bool ValueList::Add (const std::string& name, double value, bool isConstant)
{
    // A taken name is refused and its old value kept; changing a value goes through GetAddress
    // instead.
    if (! IsValidName (name) || find (name) != nullptr)
        return false;

    // The container must keep its elements in place when it grows, since ValueNode and callers
    // hold addresses into it. A deque does so for push_back; a vector would leave those addresses
    // dangling.
    entries.push_back ({ name, value, isConstant });
    return true;
}

// Exact, case-sensitive linear search, so "E" and "e" are different entries.
const ValueList::Entry* ValueList::find (const std::string& name) const
{
    for (auto& e : entries)
        if (e.name == name)
            return &e;

    return nullptr;
}

double* ValueList::GetAddress (const std::string& name)
{
    auto* e = find (name);
    // Constants come back as null so that no caller gets a writable pointer to them. The cast is
    // legal because the entries themselves are not const and this method is not either.
    return e != nullptr && ! e->constant ? &const_cast<Entry*> (e)->value : nullptr;
}

// Unlike GetAddress, this serves constants too; the parser uses it because formulas just read.
const double* ValueList::GetValueAddress (const std::string& name) const
{
    auto* e = find (name);
    return e != nullptr ? &e->value : nullptr;
}

bool ValueList::IsConstant (const std::string& name) const
{
    auto* e = find (name);
    return e != nullptr && e->constant;
}

//==================================================================================================
void FunctionNode::SetArgumentCount (int minimumValueArguments, int maximumValueArguments)
{
    minimumArguments = minimumValueArguments;
    maximumArguments = maximumValueArguments;
}

void FunctionNode::Parse (std::vector<std::unique_ptr<Node>> arguments)
{
    const auto count = (int) arguments.size();

    // Checked before the move, so a node does not end up holding a refused number of arguments. On
    // a throw the nodes are destroyed with the parameter.
    if (count < minimumArguments || count > maximumArguments)
        throw SyntaxError ("wrong number of arguments");

    argumentNodes = std::move (arguments);
}

//==================================================================================================
FunctionList::~FunctionList() = default;

void FunctionList::AddDefaultFunctions()
{
    // The lambdas are needed because the std functions are overloaded for several types, so their
    // names alone do not give one address. Without captures they convert to plain function
    // pointers.
    const std::pair<const char*, Function1> ones[] = {
        { "abs", [] (double x) { return std::fabs (x); } },    { "sqrt", [] (double x) { return std::sqrt (x); } },
        { "exp", [] (double x) { return std::exp (x); } },     { "ln", [] (double x) { return std::log (x); } },
        { "log10", [] (double x) { return std::log10 (x); } }, { "log2", [] (double x) { return std::log2 (x); } },
        { "sin", [] (double x) { return std::sin (x); } },     { "cos", [] (double x) { return std::cos (x); } },
        { "tan", [] (double x) { return std::tan (x); } },     { "asin", [] (double x) { return std::asin (x); } },
        { "acos", [] (double x) { return std::acos (x); } },   { "atan", [] (double x) { return std::atan (x); } },
        { "sinh", [] (double x) { return std::sinh (x); } },   { "cosh", [] (double x) { return std::cosh (x); } },
        { "tanh", [] (double x) { return std::tanh (x); } },   { "floor", [] (double x) { return std::floor (x); } },
        { "ceil", [] (double x) { return std::ceil (x); } },   { "round", [] (double x) { return std::round (x); } },
        { "trunc", [] (double x) { return std::trunc (x); } },
    };

    const std::pair<const char*, Function2> twos[] = {
        { "atan2", [] (double y, double x) { return std::atan2 (y, x); } },
        { "min", [] (double a, double b) { return std::fmin (a, b); } },
        { "max", [] (double a, double b) { return std::fmax (a, b); } },
        { "mod", [] (double a, double b) { return std::fmod (a, b); } },
        { "hypot", [] (double a, double b) { return std::hypot (a, b); } },
    };

    // Add refuses names already listed, so a second call of this method changes nothing, and a
    // function registered earlier under one of these names stays in force.
    for (auto& f : ones)
        Add (new DefaultFunctionFactory (f.first, f.second));

    for (auto& f : twos)
        Add (new DefaultFunctionFactory (f.first, f.second));
}

bool FunctionList::Add (FunctionFactory* factory)
{
    // Ownership is taken before any check, so each early return, and an exception from GetName or
    // push_back, still frees the factory.
    std::unique_ptr<FunctionFactory> owned (factory);

    if (owned == nullptr)
        return false;

    const auto name = owned->GetName();

    if (! IsValidName (name) || Find (name) != nullptr)
        return false;

    factories.push_back (std::move (owned));
    return true;
}

// The pointer stays owned by the list. Adding more factories does not invalidate it, as growth of
// the vector moves the owning pointers and not the factories.
FunctionFactory* FunctionList::Find (const std::string& name) const
{
    for (auto& f : factories)
        if (f->GetName() == name)
            return f.get();

    return nullptr;
}

//==================================================================================================
/** Recursive descent over the grammar in the header. Every way down (a parenthesis, a sign, a power,
    a call's argument) passes through parseUnary, which counts the levels against maxNesting; every
    node built counts against maxTreeHeight.
*/
class Parser
{
public:
    // Both arguments are kept as references, so a Parser must not outlive the text;
    // Expression::Parse uses it as a temporary.
    Parser (const std::string& t, Expression& e) : text (t), expression (e) {}

    std::unique_ptr<Node> parse()
    {
        auto node = parseExpression();
        skipSpace();

        // The grammar stops at the first token it cannot use, so leftover text has to be refused
        // here: in "1 2" the expression ends after 1.
        if (pos != text.size())
            fail ("unexpected character");

        return node;
    }

private:
    [[noreturn]] static void fail (const char* what) { throw SyntaxError (what); }

    // Counts one level for as long as its scope lives, so operands next to each other do not add
    // up, while those inside each other do. Level 256 passes and level 257 throws; that throw
    // abandons the whole parse, so the count needs no undoing.
    struct Nesting
    {
        explicit Nesting (Parser& p) : parser (p)
        {
            if (++parser.nesting > maxNesting)
                fail ("nested too deeply");
        }

        ~Nesting() { --parser.nesting; }

        Parser& parser;
    };

    // Sets a node's height from its children and enforces the limit. The nesting count does not
    // cover this, because parseChain loops: a sum of 1024 terms nests one level deep but reaches
    // height 1024, and one term more fails. Evaluation and destruction recurse to that height.
    static std::unique_ptr<Node> measured (std::unique_ptr<Node> node, std::initializer_list<const Node*> children)
    {
        int height = 0;

        for (auto* c : children)
            height = std::max (height, c->GetHeight());

        node->height = height + 1;

        if (node->height > maxTreeHeight)
            fail ("formula too deep");

        return node;
    }

    void skipSpace() noexcept
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // Skips white space even when the character does not match, which is harmless because space
    // between tokens has no meaning.
    bool accept (char c)
    {
        skipSpace();

        if (pos < text.size() && text[pos] == c)
        {
            ++pos;
            return true;
        }

        return false;
    }

    std::unique_ptr<Node> binary (char op, std::unique_ptr<Node> left, std::unique_ptr<Node> right)
    {
        // The raw pointers are taken before the moves empty the unique_ptrs; the nodes stay alive
        // inside the new BinaryNode while their heights are read.
        auto* l = left.get();
        auto* r = right.get();
        return measured (std::make_unique<BinaryNode> (op, std::move (left), std::move (right)), { l, r });
    }

    /** operand (op operand)* for the two left-associative operators of one precedence level. */
    std::unique_ptr<Node> parseChain (char op1, char op2, std::unique_ptr<Node> (Parser::*operand)())
    {
        // The tree so far becomes the left operand of each new node, which makes the chain
        // left-associative: 8-3-2 becomes (8-3)-2 = 3. Precedence comes from operand, which reads
        // the tighter level first.
        auto node = (this->*operand)();

        for (;;)
        {
            if (accept (op1))
                node = binary (op1, std::move (node), (this->*operand)());
            else if (accept (op2))
                node = binary (op2, std::move (node), (this->*operand)());
            else
                return node;
        }
    }

    std::unique_ptr<Node> parseExpression() { return parseChain ('+', '-', &Parser::parseTerm); }

    std::unique_ptr<Node> parseTerm() { return parseChain ('*', '/', &Parser::parseUnary); }

    // A plus builds no node but still costs a nesting level, since a long row of signs recurses
    // here just as parentheses do.
    std::unique_ptr<Node> parseUnary()
    {
        Nesting nested (*this);

        if (accept ('+'))
            return parseUnary();

        if (accept ('-'))
        {
            auto operand = parseUnary();
            auto* o = operand.get();
            return measured (std::make_unique<NegateNode> (std::move (operand)), { o });
        }

        return parsePower();
    }

    std::unique_ptr<Node> parsePower()
    {
        auto base = parsePrimary();

        // The exponent is read by parseUnary, which allows a sign, as in 2^-1 = 0.5, and reads any
        // further '^' first.
        if (accept ('^'))
            return binary ('^', std::move (base), parseUnary());

        return base;
    }

    std::unique_ptr<Node> parsePrimary()
    {
        skipSpace();

        if (pos >= text.size())
            fail ("unexpected end");

        const auto c = text[pos];

        // Parentheses leave no node behind: "(((1)))" has height 1 but uses four nesting levels.
        if (c == '(')
        {
            ++pos;
            auto node = parseExpression();

            if (! accept (')'))
                fail ("missing )");

            return node;
        }

        if (isDigit (c) || c == '.')
            return parseNumber();

        if (isNameStart (c))
            return parseName();

        fail ("unexpected character");
    }

    // Checks the whole shape itself, so ReadNumber gets a complete decimal lexeme and forms such
    // as hex or "inf" do not reach it. White space inside a number is not skipped.
    std::unique_ptr<Node> parseNumber()
    {
        const auto start = pos;
        auto digits = [this]
        {
            const auto from = pos;

            while (pos < text.size() && isDigit (text[pos]))
                ++pos;

            return pos - from;
        };

        auto count = digits();

        if (pos < text.size() && text[pos] == '.')
        {
            ++pos;
            count += digits();
        }

        // One digit on either side of the point is enough, so "5." and ".5" pass and "." alone
        // fails.
        if (count == 0)
            fail ("malformed number");

        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
        {
            ++pos;

            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                ++pos;

            if (digits() == 0)
                fail ("malformed number");
        }

        // "2x" or "1.5.2" are not numbers followed by something else.
        if (pos < text.size() && (isNameChar (text[pos]) || text[pos] == '.'))
            fail ("malformed number");

        return std::make_unique<ConstantNode> (ReadNumber (text.substr (start, pos - start)));
    }

    std::unique_ptr<Node> parseName()
    {
        const auto start = pos;

        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;

        const auto name = text.substr (start, pos - start);

        // The parenthesis alone decides between function and value, so one name can exist in both
        // lists. Space before it is allowed, as in "sin (x)".
        if (accept ('('))
            return parseCall (name);

        // Resolved now, not at evaluation: a variable has to exist before the formula is parsed,
        // and adding it later needs a new parse.
        auto* values = expression.GetValueList();
        const double* address = values != nullptr ? values->GetValueAddress (name) : nullptr;

        if (address == nullptr)
            fail ("unknown name");

        return std::make_unique<ValueNode> (address);
    }

    std::unique_ptr<Node> parseCall (const std::string& name)
    {
        auto* functions = expression.GetFunctionList();
        auto* factory = functions != nullptr ? functions->Find (name) : nullptr;

        if (factory == nullptr)
            fail ("unknown function");

        std::vector<std::unique_ptr<Node>> arguments;
        int height = 0;

        // An immediate ')' means no arguments. Otherwise each comma must be followed by an
        // expression, so "f(1,)" fails.
        if (! accept (')'))
        {
            do
            {
                arguments.push_back (parseExpression());
                // Collected here because the argument nodes are moved into the call node before
                // its height is set.
                height = std::max (height, arguments.back()->GetHeight());
            } while (accept (','));

            if (! accept (')'))
                fail ("missing )");
        }

        auto node = factory->Create (&expression);

        if (node == nullptr)
            fail ("function not created");

        // Throws when the count is not accepted; the unique_ptr then deletes the new node along
        // with its arguments.
        node->Parse (std::move (arguments));
        node->height = height + 1;

        if (node->height > maxTreeHeight)
            fail ("formula too deep");

        return node;
    }

    const std::string& text;
    Expression& expression;
    // Index of the next unread character; it moves forward and is not set back, so the parser does
    // no backtracking.
    size_t pos = 0;
    int nesting = 0;
};

//==================================================================================================
Expression::Expression() = default;
Expression::~Expression() = default;

void Expression::Parse (const std::string& text)
{
    // The old tree goes first, so a throw below leaves the expression empty instead of still
    // giving the old formula's value. Attaching other lists later does not alter a tree that is
    // already built.
    root.reset();
    root = Parser (text, *this).parse();
}

void Expression::Clear()
{
    root.reset();
}

double Expression::Evaluate()
{
    return root != nullptr ? root->Evaluate() : 0.0;
}

} // namespace ExprKit
} // namespace Dravo
