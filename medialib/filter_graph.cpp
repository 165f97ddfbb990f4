#include "medialib/filter_graph.h"

#include "medialib/av_api.h"
#include "medialib/av_error.h"

#include <utility>

namespace {

struct TInOutGuard {
  AVFilterInOut* Outputs = nullptr;
  AVFilterInOut* Inputs = nullptr;
  ~TInOutGuard() {
    AV.avfilter_inout_free(&Outputs);
    AV.avfilter_inout_free(&Inputs);
  }
};

} // namespace

// Links Source to Sink through the filter description (directly when it is
// blank) and configures the graph. The filters it adds are moved to the
// front of the graph's list. Raises on failure.
int LinkFilterGraph(AVFilterGraph* Graph, const QString& Description, AVFilterContext* Source, AVFilterContext* Sink) {
  const unsigned before = Graph->nb_filters;
  TInOutGuard io;
  if (!Description.trimmed().isEmpty()) {
    io.Outputs = AV.avfilter_inout_alloc();
    io.Inputs = AV.avfilter_inout_alloc();
    if (!io.Outputs || !io.Inputs)
      throw EAVError(FormatMessage("Parse Graph Failed with Filter %s", Description.toStdString()));
    io.Outputs->name = AV.av_strdup("in");
    io.Outputs->filter_ctx = Source;
    io.Outputs->pad_idx = 0;
    io.Outputs->next = nullptr;
    io.Inputs->name = AV.av_strdup("out");
    io.Inputs->filter_ctx = Sink;
    io.Inputs->pad_idx = 0;
    io.Inputs->next = nullptr;
    if (AV.avfilter_graph_parse_ptr(Graph, Description.toUtf8().constData(), &io.Inputs, &io.Outputs, nullptr) < 0)
      throw EAVError(FormatMessage("Parse Graph Failed with Filter %s", Description.toStdString()));
  } else if (!Sink || AV.avfilter_link(Source, 0, Sink, 0) < 0) {
    throw EAVError("line filter failed");
  }
  const unsigned added = Graph->nb_filters - before;
  for (unsigned i = 0; i < added; ++i)
    std::swap(Graph->filters[i], Graph->filters[i + before]);
  const int rc = AV.avfilter_graph_config(Graph, nullptr);
  if (rc < 0)
    throw EAVError("config graph failed");
  return rc;
}
