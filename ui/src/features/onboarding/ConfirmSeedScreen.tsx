// Phrase check: one word of the phrase, asked among three others.

import { useMemo, useState } from 'react';
import { Button } from '../../components/Button';
import { Banner } from '../../components/Feedback';
import { useRouter } from '../../state/router';
import { FlowFrame } from './FlowFrame';
import { continueAfterConfirm, makeQuiz } from './flow';
import { usePendingWords } from './SeedPhraseScreen';

export function ConfirmSeedScreen() {
  const navigate = useRouter((s) => s.navigate);
  const words = usePendingWords();
  // Drawn once per opening of the screen.
  const quiz = useMemo(() => makeQuiz(words), [words.length > 0]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [result, setResult] = useState<{ tone: 'ok' | 'bad'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const correct = chosen !== null && chosen === quiz.correct;

  const choose = (word: string) => {
    setChosen(word);
    setResult(word === quiz.correct ? { tone: 'ok', text: '✓ Correct!' } : { tone: 'bad', text: 'Incorrect word. Please try again.' });
  };

  const proceed = async () => {
    if (chosen === null) {
      setResult({ tone: 'bad', text: 'Please select a word' });
      return;
    }
    if (!correct) return;
    setBusy(true);
    setAlert(null);
    const r = await continueAfterConfirm();
    setBusy(false);
    if (!r.ok && r.message) setAlert(r.message);
  };

  return (
    <FlowFrame
      title="Confirm Your Phrase"
      lead="Select the correct word to verify you've saved your seed phrase."
      onBack={() => navigate('seed-phrase')}
      alert={alert}
    >
      {words.length === 0 && <Banner tone="warning">No recovery phrase is waiting. Go back and start again.</Banner>}
      <p className="ob-question" id="quiz-question" hidden={words.length === 0}>
        What is word #{quiz.position}?
      </p>
      <div className="ob-options" role="group" aria-label="Word options" aria-describedby="quiz-question" hidden={words.length === 0}>
        {quiz.options.map((w) => (
          <button
            key={w}
            type="button"
            className="ob-option mono"
            aria-pressed={chosen === w}
            data-state={chosen === w ? (w === quiz.correct ? 'right' : 'wrong') : undefined}
            onClick={() => choose(w)}
          >
            {w}
          </button>
        ))}
      </div>
      <p className={`ob-result ob-result-${result?.tone ?? 'none'}`} role="status" aria-live="polite">
        {result?.text ?? ''}
      </p>
      <Button
        variant="primary"
        size="lg"
        block
        busy={busy}
        aria-disabled={!correct}
        className={!correct ? 'ob-soft-disabled' : undefined}
        onClick={() => void proceed()}
      >
        Continue
      </Button>
    </FlowFrame>
  );
}
