"""Pictures drawn by gnuplot (`gnuplot`): a flight's panels from its report
and plot files (`flight`), a campaign's histograms, scatter and perigee map
(`campaign`), and a sweep's angle and SC_M by turn time (`sweep`)."""
