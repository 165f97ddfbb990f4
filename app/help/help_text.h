// The help text: 48 lines in five topics, each ending with a blank line.
#pragma once

#include <QStringList>

inline constexpr int HelpTopicCount = 5;

const QStringList& HelpLines();
// Topic 1 to 5; an empty list for any other number.
QStringList HelpTopic(int Topic);
// The contents list entries, topic 1 first.
const QStringList& HelpContents();
