# The set error of each accuracy run, over time and as a histogram, idle and
# loaded. tools/bench.sh runs it: gnuplot -e "dir='…'; label='…'; out='…'" set_error.gp
# It reads dir/acc-FRONT-BOARD-LOAD[-LEVERS].dat: "set seconds error_ms late_ms".
set terminal pngcairo size 1600,1000 font ",10"
set output out
set multiplot layout 2,2 title label font ",12"
runs = "headless-fixed-end qt-fixed-end headless-waiting qt-waiting"
file(run, load) = sprintf("%s/acc-%s-%s.dat", dir, run, load)
levers = sprintf("%s/acc-headless-waiting-loaded-fifo.dat", dir)
set grid
set key top left font ",9" noenhanced
# Sets beyond the edge are drawn on it, as open circles.
edge = 4
clip(e) = e > edge ? edge : e < -edge ? -edge : e
out(e) = abs(e) > edge ? clip(e) : NaN
set yrange [-edge:edge]

set xlabel "seconds into the run"
set ylabel "set error, ms (clock set to, less the board)"
do for [load in "idle loaded"] {
  set title sprintf("over time, %s", load eq "idle" ? "idle" : "every core busy")
  # The levers' run is a loaded one only.
  withLevers = load eq "loaded" ? 1 : 0
  plot for [i=1:words(runs)] file(word(runs, i), load) using 2:(abs($3) > edge ? NaN : $3) \
         with points pointtype 7 pointsize 0.4 linecolor i title word(runs, i), \
       for [i=1:words(runs)] file(word(runs, i), load) using 2:(out($3)) \
         with points pointtype 6 pointsize 1 linecolor i notitle, \
       for [j=1:withLevers] levers using 2:(clip($3)) with points pointtype 9 pointsize 0.6 \
         linecolor rgb "black" title "headless-waiting, SCHED_FIFO + mlock"
}

width = 0.1
bin(x) = width * floor(x / width) + width / 2
set xlabel sprintf("set error, ms (bins of 0.1 ms; beyond +-%d ms in the edge bins)", edge)
set ylabel "sets"
set yrange [0:*]
set xrange [-edge:edge]
set boxwidth width
set style fill transparent solid 0.35 noborder
do for [load in "idle loaded"] {
  set title sprintf("histogram, %s", load eq "idle" ? "idle" : "every core busy")
  plot for [i=1:words(runs)] file(word(runs, i), load) using (bin(clip($3))):(1) \
         smooth frequency with boxes linecolor i title word(runs, i)
}
unset multiplot
