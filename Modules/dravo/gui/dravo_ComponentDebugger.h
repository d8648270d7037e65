#pragma once

namespace Dravo
{

/** A developer's window showing the component tree of a live interface: each row gives a
    component's type, name, ID and bounds, red when it has no area, yellow when it sticks out of its
    parent, grey text when it is hidden. Selecting a row outlines the component in red inside the
    target and loads its bounds into the editor below; "Refresh" rebuilds the tree.

    The window is titled "Component Debugger", 600 x 400, resizable; closing it hides it, and
    whoever created it deletes it. The target may be deleted before the window: rows then show
    "Component Deleted" and edits do nothing. Message thread only.
*/
class ComponentDebugger : public juce::DocumentWindow
{
public:
    class Debugger;
    class ComponentTreeViewItem;

    explicit ComponentDebugger (juce::Component* target);
    ~ComponentDebugger() override;

    void closeButtonPressed() override;

private:
    std::unique_ptr<Debugger> debugger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentDebugger)
};

//==================================================================================================
/** Four editable fields ("x", "y", "w", "h") for the bounds of one component, relative to its
    parent. A change to any field sets the component's bounds from all four and moves the
    debugger's outline with it. A field whose text is not a whole number changes nothing (the
    component keeps that coordinate), a negative width or height becomes 0, and values are limited
    to +/- maximumCoordinate.
*/
class ComponentBoundsEditor : public juce::Value::Listener, public juce::Component
{
public:
    static constexpr int maximumCoordinate = 1000000;

    explicit ComponentBoundsEditor (ComponentDebugger::Debugger* owner);
    ~ComponentBoundsEditor() override;

    void valueChanged (juce::Value&) override;
    void resized() override;

private:
    friend class ComponentDebugger::Debugger;

    ComponentDebugger::Debugger* owner;
    juce::Component::SafePointer<juce::Component> componentToEdit;
    juce::Value x, y, height, width;
    juce::PropertyPanel panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentBoundsEditor)
};

//==================================================================================================
/** The debugger window's content: the "Refresh" button, the tree and the bounds editor. */
class ComponentDebugger::Debugger : public juce::Component, public juce::Button::Listener
{
public:
    /** Draws a 1-pixel red outline; clicks pass through it to the components below. */
    class Highlighter : public juce::Component
    {
    public:
        Highlighter();
        ~Highlighter() override;
        void paint (juce::Graphics&) override;
    };

    explicit Debugger (juce::Component* target);
    ~Debugger() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Rebuilds the tree from the target's current component hierarchy. */
    void refresh();

    /** c's local bounds in the target's coordinates (empty when the target or c is gone). */
    juce::Rectangle<int> getLocationOf (juce::Component* c);

    /** Replaces the outline with one around c, on top of the target's children. An outline is
        never outlined (nor edited): it is not part of what is inspected, and the tree lists none. */
    void setHighlight (juce::Component* c);

    /** Points the bounds editor at c and loads c's bounds relative to its parent. */
    void setComponentToEdit (juce::Component* c);

    juce::TreeView& getTreeView() noexcept { return treeView; }
    ComponentBoundsEditor& getBoundsEditor() noexcept { return *boundsEditor; }
    Highlighter* getHighlighter() noexcept { return highlighter.getComponent(); }

private:
    // Owned, but held through a safe pointer: a target that deletes its own children must not leave
    // a dangling pointer here.
    juce::Component::SafePointer<Highlighter> highlighter;
    std::unique_ptr<ComponentBoundsEditor> boundsEditor;
    std::unique_ptr<ComponentTreeViewItem> rootItem;
    juce::Component::SafePointer<juce::Component> target;
    juce::TextButton refreshButton { "Refresh" };
    juce::TreeView treeView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Debugger)
};

//==================================================================================================
/** One row of the tree: what a component was when the tree was built, and its live bounds. */
class ComponentDebugger::ComponentTreeViewItem : public juce::TreeViewItem
{
public:
    ComponentTreeViewItem (Debugger* owner, juce::Component* component);
    ~ComponentTreeViewItem() override;

    bool mightContainSubItems() override;
    void paintItem (juce::Graphics&, int width, int height) override;
    void itemSelectionChanged (bool isNowSelected) override;

    /** The row's text as paintItem draws it. */
    juce::String getRowText() const;

private:
    juce::String label, typeName;
    bool visible;
    int childCount;
    Debugger* owner;
    bool empty, outside;
    juce::Component::SafePointer<juce::Component> component;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentTreeViewItem)
};

} // namespace Dravo
