// A scroll area's frame drawn over its cells, so that it shows at every scale. At a scale such as
// 1.5 the cells' area begins and ends on half a device pixel; the toolkit widens it to whole
// pixels and it then covers the frame's line below it (the log grid had no bottom border).
#pragma once

class QAbstractScrollArea;

namespace nodeterm {

// From now on the area's frame is drawn again above its children, along its edge only.
void KeepFrameOnTop(QAbstractScrollArea& area);

}  // namespace nodeterm
