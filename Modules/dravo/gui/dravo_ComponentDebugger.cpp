/*
 * Shows a live component hierarchy as a tree and lets the selected component be outlined and its
 * bounds edited. Debugger::refresh builds a snapshot of rows from the target, and selecting a row
 * passes its component to setHighlight and setComponentToEdit. The bounds editor then writes field
 * changes back to that component and asks for a new outline. Components and the outline are held
 * through SafePointers, because the inspected interface can delete them at any time.
 */
#include <cxxabi.h>
#include <optional>

namespace Dravo
{

namespace
{
/** A debugger's outline is a child of the component it outlines, but no part of what is inspected:
    listed, its row would highlight it, which deletes it and then reads it. */
bool isOutline (const juce::Component* c)
{
    return dynamic_cast<const ComponentDebugger::Debugger::Highlighter*> (c) != nullptr;
}

/** The children a row lists. */
juce::Array<juce::Component*> inspectedChildren (const juce::Component& c)
{
    juce::Array<juce::Component*> children;

    for (auto* child : c.getChildren())
        if (! isOutline (child))
            children.add (child);

    return children;
}

juce::String readableTypeName (const juce::Component& c)
{
    // typeid on a reference to a polymorphic class yields the dynamic type, so a row shows the
    // derived class rather than juce::Component.
    const char* mangled = typeid (c).name();
    int status = 0;
    // The demangler returns memory from malloc, so the pointer needs std::free as its deleter
    // instead of delete.
    std::unique_ptr<char, decltype (&std::free)> demangled (abi::__cxa_demangle (mangled, nullptr, nullptr, &status),
                                                            &std::free);
    // If demangling fails, the raw mangled name is shown.
    juce::String name (status == 0 && demangled != nullptr ? demangled.get() : mangled);
    return name.startsWithChar ('*') ? name.substring (1) : name;
}

/** A whole number written in a field, limited to +/- limit; nothing for any other text. */
std::optional<int> readWholeNumber (const juce::Value& value, int limit)
{
    const auto text = value.toString().trim();
    const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;

    // The sign has been removed by now, so a lone "-" is empty here and is rejected. " -12 " is
    // read as -12, while "1.5" and "12px" give nothing.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    // Beyond the limit the digits no longer matter, so long input cannot overflow.
    juce::int64 magnitude = 0;

    for (auto c : digits)
        magnitude = std::min<juce::int64> (magnitude * 10 + (c - '0'), limit);

    return (int) (text.startsWithChar ('-') ? -magnitude : magnitude);
}
} // namespace

//==================================================================================================
ComponentDebugger::ComponentDebugger (juce::Component* target)
    : juce::DocumentWindow ("Component Debugger", juce::Colours::black, juce::DocumentWindow::allButtons, true)
{
    // The native title bar comes first: chosen after the content, the window would keep the outer
    // size of JUCE's own title bar and border around the 600 x 400 content.
    setUsingNativeTitleBar (true);
    debugger = std::make_unique<Debugger> (target);
    debugger->setSize (600, 400);
    // The window resizes itself to fit the content, but ownership stays with the debugger member.
    setContentNonOwned (debugger.get(), true);
    setResizable (true, false);
    setVisible (true);
}

ComponentDebugger::~ComponentDebugger()
{
    // The window must let go of its content before the content goes.
    clearContentComponent();
}

void ComponentDebugger::closeButtonPressed()
{
    // Hiding keeps the tree, the outline and the edited component as they are, so the window can
    // be shown again by its owner.
    setVisible (false);
}

//==================================================================================================
ComponentDebugger::Debugger::Highlighter::Highlighter()
{
    // An outline only: the outlined components keep their clicks.
    setInterceptsMouseClicks (false, false);
}

ComponentDebugger::Debugger::Highlighter::~Highlighter() = default;

void ComponentDebugger::Debugger::Highlighter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::red);
    g.drawRect (getLocalBounds(), 1);
}

//==================================================================================================
ComponentDebugger::Debugger::Debugger (juce::Component* t) : target (t)
{
    addAndMakeVisible (refreshButton);
    addAndMakeVisible (treeView);
    refreshButton.addListener (this);
    refresh();
    // boundsEditor is null until here; resized and setComponentToEdit both test for that.
    boundsEditor = std::make_unique<ComponentBoundsEditor> (this);
    addAndMakeVisible (*boundsEditor);
}

ComponentDebugger::Debugger::~Debugger()
{
    // The tree view does not own its root item, so it is detached before rootItem is destroyed.
    treeView.setRootItem (nullptr);
    refreshButton.removeListener (this);

    // Deleting the outline also takes it out of the target, if both are still there.
    if (auto* h = highlighter.getComponent())
        delete h;
}

void ComponentDebugger::Debugger::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::lightgrey);
}

void ComponentDebugger::Debugger::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    refreshButton.setBounds (0, 0, 130, 20);
    // The 130 pixels are the 20 of the button row plus the 110 of the editor. At a height of 400
    // the tree covers 20 to 290 and the editor 290 to 400.
    treeView.setBounds (0, 20, w, h - 130);

    if (boundsEditor != nullptr)
        boundsEditor->setBounds (0, h - 110, w, 110);
}

void ComponentDebugger::Debugger::buttonClicked (juce::Button*)
{
    refresh();
}

void ComponentDebugger::Debugger::refresh()
{
    // The view must drop the old root before the assignment below deletes it, along with its rows.
    treeView.setRootItem (nullptr);
    // A deleted target gives a null root, which leaves the tree empty.
    auto newRoot = target != nullptr ? std::make_unique<ComponentTreeViewItem> (this, target.getComponent()) : nullptr;
    rootItem = std::move (newRoot);
    treeView.setRootItem (rootItem.get());
}

juce::Rectangle<int> ComponentDebugger::Debugger::getLocationOf (juce::Component* c)
{
    if (target == nullptr || c == nullptr)
        return {};

    // The conversion follows the chain of parents, so c may be nested at any depth below the
    // target.
    return target->getLocalArea (c, c->getLocalBounds());
}

void ComponentDebugger::Debugger::setHighlight (juce::Component* c)
{
    if (target == nullptr || c == nullptr || isOutline (c))
        return;

    // The old outline is remembered before the SafePointer is overwritten. Deleting it also
    // removes it from its parent, so at most one outline remains.
    auto* previous = highlighter.getComponent();
    highlighter = new Highlighter();
    delete previous;

    highlighter->setBounds (getLocationOf (c));
    // Adding a child does not transfer ownership; the outline is still deleted here or in the
    // destructor.
    target->addAndMakeVisible (highlighter.getComponent());
}

void ComponentDebugger::Debugger::setComponentToEdit (juce::Component* c)
{
    if (c == nullptr || boundsEditor == nullptr || isOutline (c))
        return;

    // JUCE notifies Value listeners asynchronously, so valueChanged runs after the four fields are
    // loaded and does not see a mixture of the old and new components' bounds.
    boundsEditor->componentToEdit = c;
    boundsEditor->x = c->getX();
    boundsEditor->y = c->getY();
    boundsEditor->width = c->getWidth();
    boundsEditor->height = c->getHeight();
}

//==================================================================================================
ComponentDebugger::ComponentTreeViewItem::ComponentTreeViewItem (Debugger* o, juce::Component* c)
    : label (c->getName() + "[id=" + c->getComponentID() + "]"),
      typeName (readableTypeName (*c)),
      visible (c->isVisible()),
      childCount (inspectedChildren (*c).size()),
      owner (o),
      empty (c->getWidth() == 0 || c->getHeight() == 0),
      outside (c->getParentComponent() != nullptr
               && ! c->getParentComponent()->getLocalBounds().contains (c->getBounds())),
      component (c)
{
    // The whole subtree is built at once, recursively. Each parent item owns its sub-items, so
    // deleting the root frees every row.
    for (auto* child : inspectedChildren (*c))
        addSubItem (new ComponentTreeViewItem (owner, child));
}

ComponentDebugger::ComponentTreeViewItem::~ComponentTreeViewItem() = default;

bool ComponentDebugger::ComponentTreeViewItem::mightContainSubItems()
{
    return childCount > 0;
}

juce::String ComponentDebugger::ComponentTreeViewItem::getRowText() const
{
    // This text remains when the component no longer exists; the label and type name were copied
    // at construction and are still available.
    juce::String bounds ("Component Deleted");

    if (auto* c = component.getComponent())
        bounds = juce::String (c->getX()) + " " + juce::String (c->getY()) + " " + juce::String (c->getWidth()) + " "
                 + juce::String (c->getHeight());

    return typeName + "name=" + label + " bounds=" + bounds;
}

void ComponentDebugger::ComponentTreeViewItem::paintItem (juce::Graphics& g, int width, int height)
{
    // Red takes precedence when a component is both empty and outside its parent. These flags date
    // from construction, so the colours follow later changes only after a refresh, unlike the
    // bounds in the text.
    if (empty)
        g.fillAll (juce::Colours::red.withAlpha (0.5f));
    else if (outside)
        g.fillAll (juce::Colours::yellow.withAlpha (0.5f));

    g.setColour (visible ? juce::Colours::black : juce::Colours::grey);
    g.drawText (getRowText(), 0, 0, width, height, juce::Justification::centredLeft, true);
}

void ComponentDebugger::ComponentTreeViewItem::itemSelectionChanged (bool isNowSelected)
{
    // Deselecting leaves the outline and the editor on the last component, until another row is
    // selected.
    if (! isNowSelected)
        return;

    if (auto* c = component.getComponent())
    {
        owner->setHighlight (c);
        owner->setComponentToEdit (c);
    }
}

//==================================================================================================
ComponentBoundsEditor::ComponentBoundsEditor (ComponentDebugger::Debugger* o) : owner (o)
{
    // Each field shares its Value with the member, so typing changes x, y, width or height
    // directly. The arguments allow 10 characters on a single, editable line.
    juce::Array<juce::PropertyComponent*> fields;
    fields.add (new juce::TextPropertyComponent (x, "x", 10, false, true));
    fields.add (new juce::TextPropertyComponent (y, "y", 10, false, true));
    fields.add (new juce::TextPropertyComponent (width, "w", 10, false, true));
    fields.add (new juce::TextPropertyComponent (height, "h", 10, false, true));
    // The panel takes ownership of the raw pointers.
    panel.addProperties (fields);
    addAndMakeVisible (panel);

    for (auto* v : { &x, &y, &height, &width })
        v->addListener (this);
}

ComponentBoundsEditor::~ComponentBoundsEditor()
{
    for (auto* v : { &x, &y, &height, &width })
        v->removeListener (this);
}

void ComponentBoundsEditor::resized()
{
    panel.setBounds (getLocalBounds());
}

// The argument is ignored, because any change applies all four fields. For a component of height
// 40, the texts "10", "20", "-5" and "abc" give the bounds 10, 20, 0, 40.
void ComponentBoundsEditor::valueChanged (juce::Value&)
{
    auto* c = componentToEdit.getComponent();

    if (c == nullptr)
        return;

    // A field whose text is not a whole number keeps the component's current value.
    const auto newX = readWholeNumber (x, maximumCoordinate).value_or (c->getX());
    const auto newY = readWholeNumber (y, maximumCoordinate).value_or (c->getY());
    const auto newWidth = readWholeNumber (width, maximumCoordinate).value_or (c->getWidth());
    const auto newHeight = readWholeNumber (height, maximumCoordinate).value_or (c->getHeight());

    c->setBounds (newX, newY, std::max (0, newWidth), std::max (0, newHeight));
    // The outline is a separate component that does not follow c, so it is made again around the
    // new bounds.
    owner->setHighlight (c);
}

} // namespace Dravo
