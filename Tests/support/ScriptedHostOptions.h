/*
 * Replaces the real popup: showing a menu flattens its entries into lists a test can inspect, then
 * returns a preset answer at once.
 */
#pragma once

#include "KesmoHostOptionsComponent.h"

namespace TestHostOptions
{
/** The content with its menus answered by the test: records the items and the ticked entry. */
struct ScriptedContent : public KesmoHostOptionsComponent
{
    using KesmoHostOptionsComponent::KesmoHostOptionsComponent;

    int showPopupMenu (juce::PopupMenu& menu, const juce::PopupMenu::Options& options) override
    {
        // Cleared here, not in record, which calls itself for each submenu and would wipe the
        // entries already gathered.
        items.clear();
        ticked = 0;
        shownWith = options;
        record (menu);
        ++shown;
        return answer;
    }

    void record (const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();

            if (item.subMenu != nullptr)
            {
                subMenus.add (item.text);
                record (*item.subMenu);
                continue;
            }

            items.add (item.text);

            // With several ticked entries the last one visited wins; 0 stays if none is ticked.
            if (item.isTicked)
                ticked = item.itemID;
        }
    }

    int answer = 0, ticked = 0, shown = 0;
    juce::StringArray items, subMenus;
    juce::PopupMenu::Options shownWith;
};
} // namespace TestHostOptions
