# Start-up wall time against module count (bench/run.sh writes the data).
#   gnuplot -e "datafile='...'; outfile='...'; title='...'" bench/startup.gp
set terminal pngcairo size 900,560 font "sans,11"
set output outfile
set title "Start-up time of a chain of generated modules (" . title . ")"
set xlabel "modules (about 330 lines each)"
set ylabel "wall time, median (ms)"
set logscale x
set logscale y
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left
set xrange [0.8:*]
plot datafile using 1:3 with linespoints lw 2 pt 7 title "luajit, sources", \
     datafile using 1:4 with linespoints lw 2 pt 5 title "luajit, bytecode files (luajit -b -s)", \
     datafile using 1:2 with linespoints lw 2 pt 9 title "packed (zemblor)"
