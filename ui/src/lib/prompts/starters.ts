// The ready-made prompts the interface hands out: the Playbook's starter prompts,
// two examples per team preset, one prompt per catalog division, and the Playbook's
// practices. Every text is shown through the translation store with the built-in
// English below as its fallback, so a language that lacks one shows the English.
// Bracketed parts ("[the work product]") are for the user to replace after pasting.
import { i18n } from '$lib/i18n/i18n.svelte';

export interface StarterPrompt {
  id: string;
  label: string;
  description: string;
  template: string;
}

export interface PlaybookPractice {
  id: string;
  title: string;
  body: string;
}

/** The Playbook's starter prompts, in display order, with their built-in English. */
export const starterPrompts: readonly StarterPrompt[] = [
  {
    id: 'build-test-loop',
    label: 'Build & test loop',
    description: "The workhorse: assemble a team and don't stop until it's proven.",
    template:
      "Use all available agents as a team and work in a loop until [the work product] is built and tested — browser, functional, unit, and pen-test where applicable. Don't stop until every gate passes; show me the evidence for each."
  },
  {
    id: 'review-pass',
    label: 'Review pass',
    description: 'A builder, a reviewer, and a skeptic — catch what a solo pass misses.',
    template:
      'Review [the change or file]. Have an Application Security Auditor assess correctness, security, and maintainability, then have a Test Strategy Architect independently verify each finding with proof. Give me only the issues that survive scrutiny, ranked by severity.'
  },
  {
    id: 'discovery-pass',
    label: 'Discovery pass',
    description: 'Research and sequence before you build.',
    template:
      'Before building, research [the problem]. Have a Trend Researcher and Feedback Synthesizer map the landscape and user needs, then a Sprint Prioritizer turn it into a sequenced plan with a clear first milestone. Surface assumptions and open questions.'
  }
];

/** Two example prompts per team preset, keyed by the preset's slug. */
export const teamExamples: Readonly<Record<string, readonly string[]>> = {
  'mobile-launch': [
    'Take the prototype in [path] to a TestFlight-ready build: implement the core flow, polish the UI, and loop until it runs clean on a simulator with unit + UI tests passing.',
    'Draft the App Store listing — name, subtitle, keywords, and a screenshots plan — optimized for [category], and validate the copy against ASO best practices.'
  ],
  'ship-web-app': [
    "Build [feature] end to end — API, frontend, and tests — then wire CI and a deploy, and loop until it's green in staging with functional + unit coverage.",
    'Audit production readiness for [app]: health checks, error budgets, and a rollback plan. Report the gaps with fixes, ranked by risk.'
  ],
  'growth-squad': [
    'Audit [landing page URL] and ship 3 A/B test variants with tracking wired in; loop until each variant is live and measurable.',
    'Plan a two-week content + social calendar to drive signups for [product], with SEO-targeted posts and platform-native hooks for TikTok and Instagram.'
  ],
  'product-discovery': [
    'Synthesize [feedback source] into the top 5 opportunities, size each, and produce a sequenced roadmap with a clear first milestone.',
    'Research what competitors ship for [problem] and recommend what we should build next, with assumptions and risks called out.'
  ],
  'ai-builders': [
    'Design and build [AI feature] on a solid data + prompt foundation: schema, retrieval, prompts, and evals — loop until the evals pass on a held-out set.',
    "Harden our prompts for [use case]: write a suite of test cases, measure the pass rate, and iterate until it's reliable."
  ]
};

/** The built-in prompt of each division that has one, keyed by the division's slug. */
export const divisionPrompts: Readonly<Record<string, string>> = {
  academic:
    'Use the Academic division as a team to research [topic] and produce a literature-backed [paper/report] — loop until every claim is cited and the argument is peer-review ready.',
  design:
    'Use the Design division as a team to take [feature or screen] from brief to a polished, accessible UI — loop until the visual design, the copy, and a usability pass are all signed off.',
  engineering:
    'Use the Engineering division as a team and work in a loop until [the feature] is built and tested — functional, unit, integration, and a security pass — with every gate green.',
  finance:
    'Use the Finance division as a team to build [the model or budget] — loop until the numbers reconcile, the assumptions are documented, and a scenario analysis holds up.',
  'game-development':
    "Use the Game Development division as a team to prototype [the mechanic] — loop until it's playable, fun-tested, and inside its performance budget.",
  healthcare:
    'Use the Healthcare division as a team to build [the clinical integration or health feature] — loop until the data maps correctly, protected health information is handled with the minimum necessary access, and a clinical-safety and compliance review signs it off.',
  gis: 'Use the GIS division as a team to build [the map or analysis] from [data] — loop until the data is clean, the projection is correct, and the output is validated.',
  marketing:
    'Use the Marketing division as a team to plan and produce [the campaign] — loop until the messaging, channels, and assets are ready and the success metrics are defined.',
  'paid-media':
    'Use the Paid Media division as a team to build [the ad campaign] across [channels] — loop until targeting, creative, and conversion tracking are wired and a budget/bid plan is set.',
  product:
    'Use the Product division as a team to turn [the problem] into a sequenced plan — loop until the opportunity is sized, scoped, and has a clear first milestone.',
  'project-management':
    'Use the Project Management division as a team to plan [the initiative] — loop until scope, timeline, risks, and owners are defined and dependencies are mapped.',
  sales:
    'Use the Sales division as a team to build [the outbound motion or deal strategy] for [target] — loop until the ICP, messaging, and sequence are ready and the likely objections are handled.',
  security:
    'Use the Security division as a team to assess [the system] — loop until threats are modeled, each finding is verified with proof, and every one has a prioritized remediation.',
  'spatial-computing':
    'Use the Spatial Computing division as a team to prototype [the AR/VR experience] — loop until the interaction model works, it runs within performance budget, and comfort is tested.',
  specialized:
    "Use the Specialized division as a team to deliver [the outcome] — loop until it's built, reviewed against the goal, and verified with evidence.",
  strategy:
    'Use the Strategy division as a team to develop [the strategy] for [goal] — loop until the analysis, the options, and a recommended path with its trade-offs are clear.',
  support:
    'Use the Support division as a team to handle [the support workflow] — loop until the responses are accurate, the tone is on-brand, and the escalation paths are defined.',
  testing:
    'Use the Testing division as a team to build [the test plan or suite] for [system] — loop until coverage hits the critical paths, edge cases are covered, and the suite runs green and deterministic.'
};

/** The Playbook's five practices, in order. */
export const playbookPractices: readonly PlaybookPractice[] = [
  {
    id: 'outcome',
    title: 'Name the outcome, not the steps',
    body: "Tell the team what “done” looks like — the work product and how you'll know it's finished — then let them plan the path. The more concrete the done-bar, the better the result."
  },
  {
    id: 'team',
    title: 'Cast a team, not a soloist',
    body: 'One agent is a contractor; a team is a studio. Deploy a Team (or a whole Division) so a builder and a critic work together — pair a maker with an Application Security Auditor and a Test Strategy Architect so nothing gets rubber-stamped.'
  },
  {
    id: 'tested',
    title: "Loop until it's tested",
    body: "“It compiles” isn't done. Make the loop exit on evidence: browser-driven, functional, unit, and a pen-test pass where it applies. Ask for the proof, not the promise."
  },
  {
    id: 'context',
    title: 'Feed it context',
    body: 'Garbage in, garbage out. Point at the repo, the constraints, and the success criteria up front. Five minutes of context beats fifty prompts of correction.'
  },
  {
    id: 'scale',
    title: 'Start with one, then scale',
    body: 'New to this? Install one agent into one project and give it one task. Watch it work — then graduate to a team and the loop.'
  }
];

/** A starter prompt's three texts in the current language. */
export function localStarter(prompt: StarterPrompt): StarterPrompt {
  const key = `starter.${prompt.id}`;
  return {
    id: prompt.id,
    label: i18n.optional(`${key}.label`, prompt.label),
    description: i18n.optional(`${key}.description`, prompt.description),
    template: i18n.optional(`${key}.template`, prompt.template)
  };
}

/** A practice's title and body in the current language. */
export function localPractice(practice: PlaybookPractice): PlaybookPractice {
  const key = `playbook.practice.${practice.id}`;
  return {
    id: practice.id,
    title: i18n.optional(`${key}.title`, practice.title),
    body: i18n.optional(`${key}.body`, practice.body)
  };
}

/** A preset's example prompts in the current language; none for a team that has none. */
export function teamExamplePrompts(presetSlug: string): string[] {
  return (teamExamples[presetSlug] ?? []).map((text, index) =>
    i18n.optional(`teamExample.${presetSlug}.${index + 1}`, text)
  );
}

/** The prompt of one division; a division without a text of its own gets the generic sentence with its label. */
export function divisionPrompt(slug: string, label: string): string {
  const fallback =
    divisionPrompts[slug] ??
    `Use the ${label} division as a team and work in a loop until [the work product] is done and reviewed against the goal.`;
  return i18n.optional(`divisionPrompt.${slug}`, fallback, { division: label });
}
