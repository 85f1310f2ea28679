// The agent's lists keep their columns' widths, so a long text ("添加失败, 该名称已被本店其他打印机
// 使用") may not fit its cell: elided with "…", or running past the list's visible edge. Hovering
// such a cell shows its whole text as a tooltip; a text that shows whole gets none. A row's own
// tooltip (a task's timeline) is shown as well, below the cut text.
#pragma once

class QAbstractItemView;

void ShowCutTextsInToolTips(QAbstractItemView& list);
