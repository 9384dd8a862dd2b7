/*
 * Loads a Shortcut row from a fetched record and builds the INSERT, UPDATE or DELETE that writes
 * one back. Both directions share the public fields, and action picks the statement.
 */
#include "msidb/ShortcutData.h"

#include "msidb/MsiColumnReader.h"

bool ShortcutData::Read(MsiHandle db, MsiHandle record, unsigned mask)
{
    MsiColumnReader r(record, mask);
    r.text(1, Shortcut);
    r.text(2, Directory_);
    r.text(4, Name);
    r.text(8, Component_);
    r.text(16, Target);
    r.text(32, Arguments);
    r.text(64, Description);
    r.integer(128, Hotkey, false);
    r.text(256, Icon_);
    r.integer(512, IconIndex, false);
    r.integer(1024, ShowCmd, false);
    r.text(2048, WkDir);
    // A description whose expansion passes the length limit fails the read.
    if ((mask & 64) && r.ok() && !ExpandPropertyReferences(db, Description)) return false;
    return r.ok();
}

bool ShortcutData::Statement(std::wstring& sql, QList<QVariant>& params)
{
    if (action != Insert && action != Update && action != Delete) return false;
    // The search for a bar keeps a repeated call from doubling the name: "App" becomes "App|App"
    // and then stays so. Delete binds just the key and leaves Name alone.
    if (action != Delete && Name.find(L'|') == std::wstring::npos) Name = Name + L"|" + Name;
    switch (action) {
    case Insert:
        sql = L"INSERT INTO `Shortcut` (`Name`,`Shortcut`,`Directory_`,`Component_`,`Target`,`Arguments`,"
              L"`Description`,`Hotkey`,`Icon_`,`IconIndex`,`ShowCmd`,`WkDir`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
        params = {msiText(Name),        msiText(Shortcut),  msiText(Directory_),  msiText(Component_),
                  msiText(Target),      msiText(Arguments), msiText(Description), msiInteger(Hotkey),
                  msiText(Icon_),       msiInteger(IconIndex), msiInteger(ShowCmd), msiText(WkDir)};
        return true;
    case Update:
        // Changes to fields other than Name and Arguments are not written by an update.
        sql = L"UPDATE `Shortcut` SET `Name`=?,`Arguments`=? WHERE `Shortcut`=?";
        params = {msiText(Name), msiText(Arguments), msiText(Shortcut)};
        return true;
    default:
        sql = L"DELETE FROM `Shortcut` WHERE `Shortcut`=?";
        params = {msiText(Shortcut)};
        return true;
    }
}
