/*
 * Turns the rows of a table into editable links between one macro and zone parameters. Cells keep
 * no link data of their own: they know only a row, pull its values from the editor in update(),
 * and push a user's choice back through the editor's setters. Those read straight from the program
 * record but write through the processor, addressed by program index, displayed macro and row. An
 * accepted write goes to linkChanged, which tells the page and, when zones or parameters changed,
 * refreshes the table and the conflict counts. The displayed macro index is shared by nearly all
 * of this, so setDisplayMacro sets it before anything else.
 */
#include "MacroEditorComponent.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"
#include "PerformanceEditorComponent.h"

#include <memory>

namespace
{
// The ids start at 1 because a JUCE table header does not accept 0 as a column id. The four
// columns with cell components must stay consecutive, since refreshComponentForCell tests them as
// one range.
enum ColumnIds
{
    idColumn = 1,
    zoneColumn = 2,
    parameterColumn = 3,
    minColumn = 4,
    maxColumn = 5
};

// The combo box id of "All zones", which the links store as a negative zone index. Zones use the
// ids from 1 up, so this must stay above the number of zones for the two not to collide.
constexpr int allZonesId = 9999;

/** A field of a link, or the fallback for a row without one. */
template <typename T>
T fieldOf (const RTLINK* link, T RTLINK::*field, T fallback)
{
    return link != nullptr ? link->*field : fallback;
}

/** A scratch zone with the "New" defaults, for the texts of a zone parameter. */
std::unique_ptr<KESMO_ZONE> makeScratchZone()
{
    auto zone = std::make_unique<KESMO_ZONE>();
    zone->init();
    return zone;
}

//==================================================================================================
/** The common part of the table's cells: the editor, the row and the column shown. */
class MacroCellComponent : public juce::Component
{
public:
    explicit MacroCellComponent (MacroEditorComponent& e) : editor (e) {}

    // Runs for new and reused cells alike. The row is stored before update(), which uses it to
    // find the link to show.
    void setCell (int newRow, int newColumn)
    {
        row = newRow;
        column = newColumn;
        update();
    }

    /** Reads the row's link into the cell, without notification. */
    virtual void update() = 0;

    void resized() override
    {
        // The subclasses add one control each, so child 0 is that control; it fills the cell but
        // for a margin of one pixel.
        if (auto* child = getChildComponent (0))
            child->setBounds (getLocalBounds().reduced (1));
    }

protected:
    MacroEditorComponent& editor;
    int row = 0, column = 0;
};

/** A cell holding a combo box in the chooser colours, which takes no keyboard focus. */
class ComboCellComponent : public MacroCellComponent, public juce::ComboBox::Listener
{
public:
    ComboCellComponent (MacroEditorComponent& e, Kesmo& processor) : MacroCellComponent (e)
    {
        if (auto* laf = processor.getLookAndFeel())
            box.setColour (juce::ComboBox::backgroundColourId, laf->findColour (juce::TextButton::buttonColourId));

        box.setWantsKeyboardFocus (false);
        box.addListener (this);
        addAndMakeVisible (box);
    }

    void comboBoxChanged (juce::ComboBox*) override
    {
        // A combo box reports 0 when nothing is selected. Passed on, it would reach the zone cell
        // as 0 - 1 = -1 and link the row to all zones.
        if (const int id = box.getSelectedId(); id != 0)
            chosen (id);
    }

    /** The user chose the item with the id. */
    virtual void chosen (int id) = 0;

    juce::ComboBox box;
};

// Chooses the zone of a link. Item ids are the zone index plus 1, because JUCE reserves id 0 for
// "no selection": zone index 4 is listed as "005 - " and its name, under id 5.
class ZoneSelectorCustomComponent : public ComboCellComponent
{
public:
    ZoneSelectorCustomComponent (MacroEditorComponent& e, Kesmo& processor) : ComboCellComponent (e, processor)
    {
        box.addItem ("All zones", allZonesId);

        // Built once: a zone added or removed later leaves an item missing or extra, never a read
        // outside the zones.
        if (auto* record = processor.getCurrentProgramObject(); record != nullptr && record->pzones != nullptr)
            for (int z = 0; z < record->num_zones; ++z)
                box.addItem (juce::String::formatted ("%03d", z + 1) + " - "
                                 + KesmoUtils::recordText (record->pzones[z].name),
                             z + 1);
    }

    void update() override
    {
        // A row without a link also yields -1 here and so shows "All zones".
        const int zone = editor.getMacroLinkZoneIndex (row);
        // No notification is sent, so showing a link does not write it back through chosen().
        box.setSelectedId (zone < 0 ? allZonesId : zone + 1, juce::dontSendNotification);
    }

    // The reverse of update(): id 5 gives zone index 4, and the "All zones" id gives -1.
    void chosen (int id) override { editor.setMacroLinkZoneIndex (row, id == allZonesId ? -1 : id - 1); }
};

// Chooses the zone parameter of a link. The id carries the parameter's index plus 1, while the
// number in the text counts only the listed entries. If index 2 is "Reserved" and 0, 1 and 3 are
// not, index 3 is shown as "002" but has id 4. The displayed number must therefore not be used as
// an index.
class ParameterSelectorCustomComponent : public ComboCellComponent
{
public:
    ParameterSelectorCustomComponent (MacroEditorComponent& e, Kesmo& processor) : ComboCellComponent (e, processor)
    {
        int listed = 0;

        for (int p = 0; p < Kesmo::getNumZoneParameters(); ++p)
        {
            const auto name = Kesmo::getZoneParameterName (p);

            if (name != "Reserved")
                box.addItem (juce::String::formatted ("%03d", listed++) + " - " + name, p + 1);
        }
    }

    void update() override
    {
        // A parameter outside the table (from a file) selects no item.
        box.setSelectedId (editor.getMacroLinkParameterIndex (row) + 1, juce::dontSendNotification);
    }

    // The id gives back the table index, whatever number the text shows: id 4 is parameter 3.
    void chosen (int id) override { editor.setMacroLinkParameterIndex (row, id - 1); }
};

/** A bar slider whose texts are those of the row's zone parameter. */
class CustomSlider : public SimpleSlider
{
public:
    CustomSlider (KesmoEditor* e, MacroEditorComponent& owner, bool isMaximum)
        : SimpleSlider (e), editor (owner), maximum (isMaximum)
    {
    }

    // Both text conversions look up the parameter through this row, so it must be set before the
    // slider's text is refreshed.
    void setRow (int newRow) noexcept { row = newRow; }

    juce::String getTextFromValue (double v) override { return editor.getMacroLinkValueText (row, (float) v); }

    double getValueFromText (const juce::String& text) override
    {
        // The side matters only for a text that cannot be used: the editor then returns the link's
        // current value of that same side.
        return maximum ? editor.getMacroLinkMaxValueFromText (row, text)
                       : editor.getMacroLinkMinValueFromText (row, text);
    }

private:
    MacroEditorComponent& editor;
    bool maximum;
    int row = 0;
};

// The cell for one end of a link's range. One flag, passed on to the slider as well, decides
// whether reading, writing and text conversion use the minimum or the maximum.
class MinMaxSliderCustomComponent : public MacroCellComponent, public juce::Slider::Listener
{
public:
    MinMaxSliderCustomComponent (MacroEditorComponent& e, KesmoEditor* window, bool isMaximum)
        : MacroCellComponent (e), slider (window, e, isMaximum), maximum (isMaximum)
    {
        slider.setSliderStyle (juce::Slider::LinearBar);
        // The slider works on normalised values in steps of 0.0001; the parameter's own units
        // appear only in the text.
        slider.setRange (0.0, 1.0, 0.0001);
        slider.setValue (maximum ? 1.0 : 0.0, juce::dontSendNotification);
        slider.setWantsKeyboardFocus (false);
        slider.addListener (this);
        addAndMakeVisible (slider);
    }

    void update() override
    {
        // The row comes first, since the text made below depends on that row's parameter.
        slider.setRow (row);
        slider.updateText();
        // Silent, so that a value the slider snaps to its step is not written back into the link
        // merely by being shown.
        slider.setValue (maximum ? editor.getMacroLinkMaxValue (row) : editor.getMacroLinkMinValue (row),
                         juce::dontSendNotification);
        // JUCE's setValue does nothing when the value stays the same, yet the text may still have
        // to change. If a row at 0.5 gets another parameter, 0.5 remains but its wording differs,
        // so the text is rebuilt regardless.
        slider.updateText();
    }

    void sliderValueChanged (juce::Slider*) override
    {
        if (maximum)
            editor.setMacroLinkMaxValue (row, (float) slider.getValue());
        else
            editor.setMacroLinkMinValue (row, (float) slider.getValue());
    }

    CustomSlider slider;

private:
    bool maximum;
};

class MinSliderCustomComponent : public MinMaxSliderCustomComponent
{
public:
    MinSliderCustomComponent (MacroEditorComponent& e, KesmoEditor* window)
        : MinMaxSliderCustomComponent (e, window, false)
    {
    }
};

class MaxSliderCustomComponent : public MinMaxSliderCustomComponent
{
public:
    MaxSliderCustomComponent (MacroEditorComponent& e, KesmoEditor* window)
        : MinMaxSliderCustomComponent (e, window, true)
    {
    }
};
} // namespace

//==================================================================================================
MacroEditorComponent::MacroEditorComponent (KesmoEditor* e, PerformanceEditorComponent* p)
    : editor (e),
      processor (&e->processor),
      program (processor->getCurrentProgramObject()),
      page (p),
      programIndex (processor->getCurrentProgram()),
      addButton (e, "Add"),
      removeButton (e, "Remove"),
      closeButton (e, juce::String::charToString (0xf00d))
{
    setLookAndFeel (&editor->getLookAndFeel());
    // The bubble and its children both take clicks, without which the table, the name field and
    // the buttons could not be used.
    setInterceptsMouseClicks (true, true);
    // Not opaque: the bubble leaves its corners and the room round its arrow unpainted.
    setOpaque (false);

    const float s = processor->getGuiScaleFactor();

    table.setModel (this);
    table.setMultipleSelectionEnabled (true);
    table.setHeaderHeight ((int) (34.0f * s));
    table.setRowHeight ((int) (30.0f * s));

    // The flags leave out resizing, dragging and sorting: the user can hide columns through the
    // header's menu, but row order stays link order, which the row-to-link lookup depends on.
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::appearsOnColumnMenu;
    auto& header = table.getHeader();
    // The numbers are starting width, minimum width and maximum width, where -1 means no maximum.
    // The widths are only a start, as resized() and visibilityChanged() set them again.
    header.addColumn ("Id", idColumn, 50, 30, -1, flags);
    header.addColumn ("Zone", zoneColumn, 200, 30, -1, flags);
    header.addColumn ("Parameter", parameterColumn, 200, 30, -1, flags);
    header.addColumn ("Min", minColumn, 120, 30, -1, flags);
    header.addColumn ("Max", maxColumn, 120, 30, -1, flags);
    addAndMakeVisible (table);

    nameField.setMultiLine (false);
    nameField.setPopupMenuEnabled (false);
    nameField.addListener (this);
    addAndMakeVisible (nameField);

    for (auto* b : { (juce::Button*) &addButton, (juce::Button*) &removeButton, (juce::Button*) &closeButton })
    {
        // One listener serves the three buttons; buttonClicked tells them apart by address.
        b->addListener (this);
        addAndMakeVisible (b);
    }

    auto& laf = editor->getLookAndFeel();
    setColour (juce::BubbleComponent::backgroundColourId, laf.findColour (KesmoLookAndFeel::backgroundDividerColourId));
    table.setColour (juce::ListBox::backgroundColourId, laf.findColour (KesmoLookAndFeel::backgroundHighlightColourId));
    nameField.setColour (juce::TextEditor::backgroundColourId, laf.findColour (juce::TextButton::buttonColourId));
}

MacroEditorComponent::~MacroEditorComponent()
{
    nameField.removeListener (this);
    // The table is a member and is destroyed after this body has run, so it is detached from its
    // model while the editor is still whole.
    table.setModel (nullptr);
    // The look-and-feel belongs to the window, and JUCE expects a component to let go of one
    // before either is destroyed.
    setLookAndFeel (nullptr);
}

juce::Rectangle<int> MacroEditorComponent::transformBounds (int x, int y, int width, int height) const
{
    return editor->transformBounds (x, y, width, height);
}

void MacroEditorComponent::getContentSize (int& width, int& height)
{
    // The content measures 1000 by 400 before the window's transform. resized() lays out the
    // children from this same size.
    const auto r = transformBounds (0, 0, 1000, 400);
    width = r.getWidth();
    height = r.getHeight();
}

//==================================================================================================
const RTLINK* MacroEditorComponent::link (int row) const
{
    // linkCount() is 0 for a missing link array, so the range test covers that case as well as a
    // row past the end. The result points into the program's own array; callers read it at once
    // and do not keep it.
    if (program == nullptr || ! juce::isPositiveAndBelow (row, linkCount()))
        return nullptr;

    return &program->macros[displayMacro].plinks[row];
}

int MacroEditorComponent::linkCount() const
{
    if (program == nullptr)
        return 0;

    const auto& m = program->macros[displayMacro];
    // A negative count in the record is taken as no links, so the result can serve directly as a
    // row count and a vector size.
    return m.plinks != nullptr ? juce::jmax (0, (int) m.num_links) : 0;
}

void MacroEditorComponent::setDisplayMacro (int m)
{
    // An index out of range is clamped: with 8 macros, 9 shows macro 7 and -2 shows macro 0. This
    // comes before the name is set, because the text change asked for below ends in
    // textEditorTextChanged, which stores the name under displayMacro. In the other order the new
    // name could land on the macro shown before.
    displayMacro = juce::jlimit (0, KESMO_PROGRAM::numMacros - 1, m);
    nameField.setText (
        program != nullptr ? KesmoUtils::recordText (program->macros[displayMacro].name) : juce::String(), true);
    // A selection left from the previous macro would make "Remove" act on the same row number of
    // this one.
    table.deselectAllRows();
    table.updateContent();
    updateMacroValidity();

    if (page != nullptr)
        page->updateMacroValues();
}

void MacroEditorComponent::updateMacroValidity()
{
    if (program == nullptr)
        return;

    const int n = linkCount();
    // Every row starts at 0 and gets its total below. The vector is only a copy of the state at
    // this moment, so each change of links, zones or parameters has to be followed by a new call.
    conflictCounts.assign ((size_t) n, 0);

    for (int i = 0; i < n; ++i)
    {
        const auto& l = program->macros[displayMacro].plinks[i];
        int count = 0;

        // The search covers the displayed macro too, so a link meets itself and its count is at
        // least 1. Two links of the same macro can collide just as links of different macros can.
        for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
        {
            const auto& macro = program->macros[m];

            for (int k = 0; macro.plinks != nullptr && k < macro.num_links; ++k)
            {
                const auto& other = macro.plinks[k];
                // A negative zone index covers every zone and so overlaps whatever it meets. For
                // example, a link to zone 2 and one to all zones, both with parameter 5, each get
                // a count of 2; links to zones 2 and 3 with that parameter stay at 1.
                const bool overlaps = l.zone_index < 0 || other.zone_index < 0 || other.zone_index == l.zone_index;

                if (other.parameter_index == l.parameter_index && overlaps)
                    ++count;
            }
        }

        conflictCounts[(size_t) i] = count;
    }
}

int MacroEditorComponent::getConflictCount (int row) const
{
    // The counts can be older than the table's rows, so a row they do not cover yet reads as 0 and
    // is painted without a conflict.
    return juce::isPositiveAndBelow (row, (int) conflictCounts.size()) ? conflictCounts[(size_t) row] : 0;
}

// Called after a write the processor accepted. "Structural" means the zone or the parameter
// changed, which can alter conflicts and the slider texts. A new minimum or maximum does neither,
// so a slider being dragged does not refresh the whole table.
void MacroEditorComponent::linkChanged (bool structural)
{
    if (page != nullptr)
        page->updateMacroValues();

    if (structural)
    {
        // Sends the visible cells through refreshComponentForCell again, so that the sliders take
        // the texts of a newly chosen parameter.
        table.updateContent();
        updateMacroValidity();
        // The counts were recomputed after the table's update, and one edit can change the
        // conflict of other rows too, so all row numbers are painted again.
        repaint();
    }
}

//==================================================================================================
int MacroEditorComponent::getMacroLinkZoneIndex (int row) const
{
    return fieldOf (link (row), &RTLINK::zone_index, -1);
}

void MacroEditorComponent::setMacroLinkZoneIndex (int row, int zone)
{
    // A write the processor turns down returns false and triggers no refresh.
    if (processor->setMacroLinkZone (programIndex, displayMacro, row, zone))
        linkChanged (true);
}

int MacroEditorComponent::getMacroLinkParameterIndex (int row) const
{
    // The fallback of -1 becomes id 0 in the parameter cell, which leaves the combo box without a
    // selection.
    return fieldOf (link (row), &RTLINK::parameter_index, -1);
}

void MacroEditorComponent::setMacroLinkParameterIndex (int row, int parameter)
{
    if (processor->setMacroLinkParameter (programIndex, displayMacro, row, parameter))
        linkChanged (true);
}

float MacroEditorComponent::getMacroLinkMinValue (int row) const
{
    return fieldOf (link (row), &RTLINK::min_value, 0.0f);
}

void MacroEditorComponent::setMacroLinkMinValue (int row, float v)
{
    if (processor->setMacroLinkMinValue (programIndex, displayMacro, row, v))
        linkChanged (false);
}

float MacroEditorComponent::getMacroLinkMaxValue (int row) const
{
    // Together with the minimum's fallback of 0, a row without a link reads as the full range from
    // 0 to 1.
    return fieldOf (link (row), &RTLINK::max_value, 1.0f);
}

void MacroEditorComponent::setMacroLinkMaxValue (int row, float v)
{
    if (processor->setMacroLinkMaxValue (programIndex, displayMacro, row, v))
        linkChanged (false);
}

juce::String MacroEditorComponent::getMacroLinkValueText (int row, float v) const
{
    const int parameter = getMacroLinkParameterIndex (row);
    // The value is set on a throwaway zone and its text read from there, so asking for a text does
    // not alter a zone of the program.
    auto scratch = makeScratchZone();
    processor->setZoneParameter (scratch.get(), parameter, v);
    const auto text = processor->getZoneParameterText (scratch.get(), parameter);
    // A parameter without a text still shows a number: 0.25 becomes "0.2500".
    return text == "-" ? juce::String::formatted ("%.4f", (double) v) : text;
}

// Parses the text by letting the parameter itself take it in a scratch zone. The link is only read
// here; the slider writes the result later through its value callback.
float MacroEditorComponent::valueFromText (int row, const juce::String& text, bool maximum) const
{
    const int parameter = getMacroLinkParameterIndex (row);
    const float current = maximum ? getMacroLinkMaxValue (row) : getMacroLinkMinValue (row);

    // An index outside the parameter table has no text form to parse with, so the value stays as
    // it is.
    if (! juce::isPositiveAndBelow (parameter, Kesmo::getNumZoneParameters()))
        return current;

    auto scratch = makeScratchZone();
    processor->setZoneParameter (scratch.get(), parameter, current);

    // A refused text keeps the link's value as it is, not as the parameter would round it.
    if (! processor->setZoneParameterFromText (scratch.get(), parameter, text))
        return current;

    // The accepted text is read back as a normalised value, the form in which links and sliders
    // hold it.
    return processor->getZoneParameter (scratch.get(), parameter);
}

float MacroEditorComponent::getMacroLinkMinValueFromText (int row, const juce::String& text) const
{
    return valueFromText (row, text, false);
}

float MacroEditorComponent::getMacroLinkMaxValueFromText (int row, const juce::String& text) const
{
    return valueFromText (row, text, true);
}

//==================================================================================================
int MacroEditorComponent::getNumRows()
{
    return linkCount();
}

void MacroEditorComponent::paintRowBackground (juce::Graphics& g, int, int, int, bool selected)
{
    if (selected)
        g.fillAll (editor->getLookAndFeel()
                       .findColour (KesmoLookAndFeel::sampleEditorListboxSelectionColourId)
                       .withAlpha (0.5f));
    else
        g.fillAll (juce::Colour (0x88cccccc));
}

void MacroEditorComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // The remaining columns are covered by cell components, so only the row number is painted by
    // hand.
    if (columnId != idColumn)
        return;

    // A count of 1 is the link itself, so only a higher one is a conflict.
    g.setColour (getConflictCount (row) > 1 ? juce::Colours::red : juce::Colours::black);
    g.setFont (processor->sharedResources().regularFont.withHeight (0.8f * (float) height));
    g.drawText (juce::String (row + 1), 0, 0, width, height, juce::Justification::centredRight, false);
}

// Under JUCE's contract the existing component is handed over: it must be returned or deleted. The
// id column gets none, which leaves its painting to paintCell.
juce::Component* MacroEditorComponent::refreshComponentForCell (int row, int columnId, bool, juce::Component* existing)
{
    if (columnId < zoneColumn || columnId > maxColumn)
    {
        delete existing;
        return nullptr;
    }

    // Gives null for a missing component as well as for one of another type; both cases lead to a
    // new cell.
    auto* cell = dynamic_cast<MacroCellComponent*> (existing);

    if (cell == nullptr)
    {
        delete existing;

        switch (columnId)
        {
            case zoneColumn:
                cell = new ZoneSelectorCustomComponent (*this, *processor);
                break;
            case parameterColumn:
                cell = new ParameterSelectorCustomComponent (*this, *processor);
                break;
            case minColumn:
                cell = new MinSliderCustomComponent (*this, editor);
                break;
            default:
                cell = new MaxSliderCustomComponent (*this, editor);
                break;
        }
    }

    // The table reuses its row components while scrolling, so even an existing cell may now stand
    // for another link and has to be given its row each time.
    cell->setCell (row, columnId);
    return cell;
}

int MacroEditorComponent::getColumnAutoSizeWidth (int columnId)
{
    // Shares of the whole bubble's width, not the table's. At a width of 1000 the columns get 50,
    // 290, 290, 150 and 150, which is 930 in all.
    const float share = columnId == idColumn                                    ? 0.05f
                        : columnId == zoneColumn || columnId == parameterColumn ? 0.29f
                        : columnId == minColumn || columnId == maxColumn        ? 0.15f
                                                                                : 0.2f;
    return (int) (share * (float) getWidth());
}

//==================================================================================================
void MacroEditorComponent::resized()
{
    const float s = processor->getGuiScaleFactor();
    int cw = 0, ch = 0;
    getContentSize (cw, ch);

    // Centring the content leaves a margin of 5 scaled pixels on each side within the content
    // size.
    auto area = getLocalBounds().withSizeKeepingCentre ((int) ((float) cw - 10.0f * s), (int) ((float) ch - 10.0f * s));
    auto top = area.removeFromTop (juce::jmin ((int) (32.0f * s), area.getHeight()));
    const int gap = (int) (10.0f * s);

    // Cuts a piece off the right end of the top strip, limited to what is left, so a very narrow
    // bubble gives empty bounds rather than negative ones. The calls run from right to left, and
    // their order is the layout.
    auto fromRight = [&top] (int w) { return top.removeFromRight (juce::jmin (w, top.getWidth())); };

    closeButton.setBounds (fromRight ((int) (35.0f * s)));
    fromRight (gap);
    removeButton.setBounds (fromRight ((int) (80.0f * s)));
    fromRight (gap);
    addButton.setBounds (fromRight ((int) (80.0f * s)));
    fromRight (gap);
    // The name field takes the rest: at scale 1, a strip 990 wide loses 35 + 80 + 80 for the
    // buttons and three gaps of 10, leaving 765.
    nameField.setBounds (top);

    const auto font = processor->sharedResources().regularFont.withHeight (0.8f * (float) top.getHeight());
    nameField.setFont (font);
    // In a JUCE text editor setFont affects only text added later, so the name already present has
    // to be changed separately.
    nameField.applyFontToAllText (font);

    area.removeFromTop (juce::jmin (gap, area.getHeight()));
    table.setBounds (area);
    table.getHeader().resizeAllColumnsToFit (table.getWidth());
}

void MacroEditorComponent::visibilityChanged()
{
    // Takes the widths from getColumnAutoSizeWidth, replacing those that were fitted in resized().
    table.autoSizeAllColumns();
}

// Runs for typing and also for the text set by setDisplayMacro. The field is not rewritten with
// the stored form, so the two may differ until the macro is shown again.
void MacroEditorComponent::textEditorTextChanged (juce::TextEditor&)
{
    // The processor stores at most 63 bytes of the trimmed text, cut at a character boundary.
    processor->setMacroName (programIndex, displayMacro, nameField.getText());

    if (page != nullptr)
        page->updateMacroValues();
}

void MacroEditorComponent::buttonClicked (juce::Button* button)
{
    if (button == &addButton)
    {
        processor->addMacroLink (programIndex, displayMacro);
        // The counts come before the table's update, so that a new row already has its count when
        // its number is painted.
        updateMacroValidity();
        table.updateContent();
    }
    else if (button == &removeButton)
    {
        // Of several selected rows the lowest is removed. With none selected, -1 fails the range
        // test below and nothing happens.
        const int r = table.getNumSelectedRows() > 0 ? table.getSelectedRow (0) : -1;

        if (! juce::isPositiveAndBelow (r, linkCount()))
            return;

        processor->removeMacroLink (programIndex, displayMacro, r);
        // Links after the removed one move up a row, so the old counts no longer match their rows
        // and are rebuilt first.
        updateMacroValidity();
        table.updateContent();
    }
    else if (button == &closeButton)
    {
        // Deletes this editor: nothing of it may be used afterwards.
        if (auto* owner = findParentComponentOfClass<PerformanceEditorComponent>())
            owner->hideMacroLinkEditor();
    }
}
