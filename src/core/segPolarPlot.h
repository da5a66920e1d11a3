// segPolarPlot: the optimal closed contour around the fixation point, cut in the polar plot.
//
// Every cell of the polar boundary plot (rows = degrees of angle, columns = pixels of radius)
// becomes a node of a graph. Column 0 (the fixation point) is tied to the source and the last
// nine columns (the rim) to the sink, both with capacity 100. Each cell is joined to its next
// radius and to its next angle (row 359 to row 0, which closes the circle) by an edge of
// capacity
//
//     FindB = 50                  if m < 5/255 (no boundary evidence)
//           = e^(-20 m)           otherwise,   m = mean of the two cells' plot values,
//
// so cutting across boundary evidence is cheap. Since the rows wrap around, every cut that
// separates the centre from the rim is a closed curve around the fixation point; the minimum
// cut runs along the strongest evidence. Cells on the fixation side are labelled 255.
//
// Usage: findTheCut(plot, width_polar, 360, labels), with plot and labels of
// width_polar * 360 elements, index row * width_polar + col.
//
// Details: the plot size of the current call is kept in module variables (read by FindB), so
// these functions are not reentrant. Cells in neither search tree after the flow (free nodes)
// are labelled 255: among minimum cuts of equal capacity, the one with the largest fixation side.
// The cut is polarplot::cutPlot's (polarCut/polarGraphCut.h): mostly the shortest closed path of
// the dual graph, which gives the same cut; the flow solver cuts the plots where that search gives up. A plot value that is not a number counts as no evidence (capacity 50), so
// that the solver only ever sees finite, non-negative capacities.
#pragma once

/// Labels `labels[row * width + col]` with 255 for the cells on the fixation side of the
/// minimum cut of `plot` (height rows by width columns, values in [0, 1]) and 0 elsewhere.
void findTheCut(double* plot, int width, int height, unsigned char* labels);

/// findTheCut without module state: the plot's size is passed, the plot is not changed, and
/// `err_function` (may be null) receives the solver's fatal message before the process would
/// end; one that throws leaves the cut by its exception instead. Several threads may cut at once.
void findTheCutIn(const double* plot, int width, int height, unsigned char* labels,
                  void (*err_function)(char*));

/// Stores in `*result` the capacity between the cells (rowA, colA) and (rowB, colB) of `plot`,
/// laid out with the width of the current findTheCut call.
void FindB(double* plot, int rowA, int colA, int rowB, int colB, double* result);
