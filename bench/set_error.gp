# The set error of each accuracy run over time, idle and loaded: polling every
# millisecond (the baseline, the 1 ms grid's sawtooth) beside polling densely
# around the predicted edge, and the latter again on a scale a hundred times finer;
# below them, the loop's wake-ups a second over the same runs.
# tools/bench.sh runs it: gnuplot -e "dir='…'; label='…'; out='…'" set_error.gp
# It reads dir/acc-FRONT-BOARD-LOAD[-every-ms|-fifo].dat:
# "set seconds error_ms late_ms wakes_per_s".
set terminal pngcairo size 1600,1450 font ",10"
set output out
set multiplot layout 3,2 title label font ",12"
runs = "headless-fixed-end qt-fixed-end headless-waiting qt-waiting"
file(run, load, polling) = sprintf("%s/acc-%s-%s%s.dat", dir, run, load, polling)
set grid
set key top left font ",9" noenhanced
set xlabel "seconds into the run"
set ylabel "set error, ms (clock set to, less the board)"

do for [zoom in "4 0.1"] {
  edge = zoom + 0
  clip(e) = e > edge ? edge : e < -edge ? -edge : e
  set yrange [-edge:edge]
  do for [load in "idle loaded"] {
    set title sprintf("%s, +-%s ms (beyond: on the edge)", load eq "idle" ? "idle" : "every core busy", zoom)
    if (edge > 1) {
      plot for [i=1:words(runs)] file(word(runs, i), load, "-every-ms") using 2:(clip($3)) \
             with points pointtype 6 pointsize 0.4 linecolor i title word(runs, i)." every-ms", \
           for [i=1:words(runs)] file(word(runs, i), load, "") using 2:(clip($3)) \
             with points pointtype 7 pointsize 0.4 linecolor i title word(runs, i)." predicted"
    } else {
      if (load eq "loaded") {
        plot for [i=1:words(runs)] file(word(runs, i), load, "") using 2:(clip($3)) \
               with points pointtype 7 pointsize 0.4 linecolor i title word(runs, i)." predicted", \
             for [b in "fixed-end waiting"] file("headless-".b, load, "-fifo") using 2:(clip($3)) \
               with points pointtype 9 pointsize 0.5 title "headless-".b." predicted, -P 1"
      } else {
        # -P 1 is run loaded only.
        plot for [i=1:words(runs)] file(word(runs, i), load, "") using 2:(clip($3)) \
               with points pointtype 7 pointsize 0.4 linecolor i title word(runs, i)." predicted"
      }
    }
  }
}
# The loop thread's context switches a second between one set and the next.
set logscale y
set yrange [10:3000]
set ylabel "the loop's wake-ups a second (log scale)"
do for [load in "idle loaded"] {
  set title sprintf("%s: wake-ups a second", load eq "idle" ? "idle" : "every core busy")
  plot for [i=1:words(runs)] file(word(runs, i), load, "-every-ms") using 2:5 \
         with points pointtype 6 pointsize 0.4 linecolor i title word(runs, i)." every-ms", \
       for [i=1:words(runs)] file(word(runs, i), load, "") using 2:5 \
         with points pointtype 7 pointsize 0.4 linecolor i title word(runs, i)." predicted"
}
unset multiplot
