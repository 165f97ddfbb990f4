// Linking a user filter chain between a graph's source and sink.
#pragma once

#include <QString>

struct AVFilterContext;
struct AVFilterGraph;

// Links Source to Sink through Description (directly when it is blank),
// moves the added filters to the front of the graph's list and configures
// the graph. Raises "Parse Graph Failed with Filter %s", "line filter
// failed" or "config graph failed".
int LinkFilterGraph(AVFilterGraph* Graph, const QString& Description, AVFilterContext* Source, AVFilterContext* Sink);
