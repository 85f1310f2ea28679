// What the agent's windows share: its texts (UTF-8, whatever the locale) as Qt strings and back,
// and the row a list's user has chosen.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <string>

inline QString FromAgentText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToAgentText(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The item data (an id) of the row that is both selected and current; 0 when there is none.
inline int SelectedRowId(const QTreeWidget& list)
{
    QTreeWidgetItem* row = list.currentItem();
    if (!row || !row->isSelected())
        return 0;
    return row->data(0, Qt::UserRole).toInt();
}
